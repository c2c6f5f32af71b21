/*
 * Reads one entry, makes its thumbnail and audits it, asking `wanted` before each of these steps
 * so that an abandoned request ends early with nullopt; a failed read leaves as an exception.
 */
#include "Inspection.h"

#include "LocalFiles.h"

std::optional<InspectionResult> inspect(const Entry& entry, NimbrelEngine::Policy policy,
                                        const std::function<bool()>& wanted) {
    if (!wanted()) return std::nullopt;
    const NimbrelEngine::Bytes bytes = LocalFiles::read(entry.url, entry.name);
    if (!wanted()) return std::nullopt;
    InspectionResult result;
    result.thumbnail = LocalFiles::thumbnail(bytes);
    if (!wanted()) return std::nullopt;
    try {
        NimbrelEngine::MetadataAuditReport report = NimbrelEngine::clean(bytes, policy).report;
        // Copied first, since the next line moves the report away.
        result.before = report.before;
        result.report = std::move(report);
    } catch (const NimbrelEngine::ImageError& cleaning) {
        // A refused cleaning still shows what the file holds; if this audit throws too, that error
        // reaches the caller.
        result.before = NimbrelEngine::audit(bytes);
        result.message = QString::fromUtf8(cleaning.what());
    }
    return result;
}
