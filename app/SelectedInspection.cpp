/*
 * Inspects one entry in full: reads its file, makes the preview, then runs a cleaning under the
 * chosen policy and keeps only its report.
 */
#include "SelectedInspection.h"

#include "FailureText.h"
#include "LocalFiles.h"
#include "LocalIssue.h"

std::optional<InspectionResult> inspect(const Entry& entry, NimbrelEngine::Policy policy,
                                        NimbrelEngine::CodecCopy codecCopy, std::stop_token stop) {
    try {
        NimbrelEngine::throwIfStopped(stop);
        const NimbrelEngine::Bytes bytes = LocalFiles::read(entry.url, entry.name);
        NimbrelEngine::throwIfStopped(stop);
        InspectionResult result;
        result.thumbnail = LocalFiles::thumbnail(bytes);
        try {
            NimbrelEngine::MetadataAuditReport report = NimbrelEngine::clean(bytes, policy, codecCopy, stop).report;
            // Copied first, because the next line moves the report away.
            result.before = report.before;
            result.report = std::move(report);
        } catch (const NimbrelEngine::ImageError& cleaning) {
            // A file that cannot be cleaned still gets its risks listed; an ImageError from this
            // audit leaves through the outer handler as a LocalIssue.
            result.before = NimbrelEngine::audit(bytes, stop);
            result.finding.problem = FailureText::plain(cleaning, entry.name);
            result.message = FailureText::named(entry.name, result.finding.problem);
        }
        result.finding = findingOf(result.before, result.finding.problem);
        return result;
    } catch (const NimbrelEngine::Stopped&) {
        return std::nullopt;
    } catch (const NimbrelEngine::ImageError& e) {
        // A FileError from the read has no handler here and reaches the caller unchanged.
        throw LocalIssue(FailureText::named(entry.name, FailureText::plain(e, entry.name)));
    }
}
