/*
 * Turns one queued file into a short finding: its risks before cleaning and, if no clean copy can
 * be made, the reason. A trial clean yields the risks and its output is dropped; a plain audit
 * stands in when cleaning fails. Workspace runs this on pool threads, so it works on values alone.
 */
#include "Screening.h"

#include "FailureText.h"
#include "LocalFiles.h"
#include "Outcome.h"

namespace {

NimbrelEngine::RiskSet riskSet(const NimbrelEngine::Snapshot& snapshot) {
    NimbrelEngine::RiskSet set;
    for (const NimbrelEngine::Risk risk : snapshot.risks()) set.insert(risk);
    return set;
}

}  // namespace

Finding findingOf(const NimbrelEngine::Snapshot& before, QString problem) {
    return Finding{riskSet(before), std::move(problem)};
}

std::optional<Finding> screen(const Entry& entry, NimbrelEngine::Policy policy, NimbrelEngine::CodecCopy codecCopy,
                              std::stop_token stop) {
    Finding finding;
    try {
        NimbrelEngine::throwIfStopped(stop);
        const NimbrelEngine::Bytes bytes = LocalFiles::read(entry.url, entry.name);
        NimbrelEngine::throwIfStopped(stop);
        try {
            finding.risks = riskSet(NimbrelEngine::clean(bytes, policy, codecCopy, stop).report.before);
        } catch (const NimbrelEngine::ImageError& cleaning) {
            finding.problem = FailureText::plain(cleaning, entry.name);
            // If the audit throws an ImageError as well, the outer handler replaces the problem
            // set above with that reason.
            finding.risks = riskSet(NimbrelEngine::audit(bytes, stop));
        }
    } catch (const NimbrelEngine::Stopped&) {
        return std::nullopt;
    } catch (const NimbrelEngine::ImageError& reading) {
        finding.risks = {};
        finding.problem = FailureText::plain(reading, entry.name);
    } catch (...) {
        // An exception that left here would be rethrown on the main thread by result() in
        // whenDone.
        finding.risks = {};
        finding.problem = Outcome::ofCurrentException().description;
    }
    return finding;
}
