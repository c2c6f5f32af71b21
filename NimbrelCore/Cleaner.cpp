/*
 * Makes the clean copy of a walked container and proves it by reading it again. start() turns the
 * parts into an ordered list of units, mostly spans of the input, verify() joins them into output_
 * and inspects the result, and finish() moves output_ out with the report. The steps share one
 * State and must run in that order; clean() runs them all, and hands a file that is no walked
 * container to rebuildTIFF.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "ByteView.h"
#include "LargeBuffer.h"
#include "Limits.h"
#include "analysis/TextHelpers.h"
#include "codec/CodecFallback.h"
#include "containers/Containers.h"
#include "nimbrel/CleanRun.h"

namespace NimbrelEngine {

bool keeps(const Part& part, Policy policy) {
    if (part.role != Role::metadata) return true;
    return policy == Policy::ai && !part.risks.contains(Risk::provenance) && !part.risks.contains(Risk::prompt);
}

std::string copyrightNotice(const std::vector<Part>& parts) {
    std::vector<std::string> keys;
    std::string notice;
    for (const Part& p : parts) {
        if (!p.copyright) continue;
        std::string key = canonical(*p.copyright);
        // Notices are compared in canonical form but joined as first spelled: if the second of
        // three matches the first, the result is the first, " / ", then the third.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        if (!notice.empty()) notice += " / ";
        notice += *p.copyright;
    }
    if (static_cast<std::int64_t>(notice.size()) > limits::rightsBytes) throw ImageError(ImageError::large);
    return notice;
}

// Held through a pointer, so moving a CleanRun leaves the State in place and the spans from
// units() stay valid.
struct CleanRun::State {
    const ContainerFormat* format_;
    Policy policy_;
    std::vector<Part> parts_;
    Fingerprint fingerprint_;
    CopyUnits copy_;
    bool rewritten_ = false;  // image data encoded anew to erase hidden text
    Bytes output_;
};

CleanRun::CleanRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, since destroying a unique_ptr needs the full type.
CleanRun::CleanRun(CleanRun&&) noexcept = default;
CleanRun& CleanRun::operator=(CleanRun&&) noexcept = default;
CleanRun::~CleanRun() = default;

std::span<const ByteSpan> CleanRun::units() const { return state_->copy_.units; }
std::uint64_t CleanRun::bytes() const { return state_->copy_.bytes(); }

std::optional<CleanRun> CleanRun::start(ByteSpan file, Policy policy) {
    auto container = readContainer(file, Fingerprinting::alongside);
    if (!container) return std::nullopt;
    CleanRun run(std::make_unique<State>(State{&container->format, policy, std::move(container->parts),
                                               std::move(*container->fingerprint), {}, false, {}}));
    const ContainerFormat& format = *run.state_->format_;
    const std::vector<Part>& parts = run.state_->parts_;
    const ByteView input(file);
    CopyUnits& copy = run.state_->copy_;

    bool copyrightWritten = false;
    const std::vector<bool> dropped = format.alwaysDropped ? format.alwaysDropped(parts, input) : std::vector<bool>{};
    // Text hidden in the pixels goes under every policy, as trailing data does.
    std::vector<std::optional<Bytes>> replaced;
    if (format.eraseHiddenText && holdsHiddenText(parts)) replaced = format.eraseHiddenText(parts, file);
    run.state_->rewritten_ = std::ranges::any_of(replaced, [](const auto& unit) { return unit.has_value(); });

    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        // An entry of replaced has three meanings: no value leaves the part to the rules below,
        // empty bytes remove it, and other bytes take its place. The list is indexed like parts,
        // and an empty list means nothing was replaced.
        if (!replaced.empty() && replaced[i]) {
            if (!replaced[i]->empty()) copy.units.push_back(copy.make(std::move(*replaced[i])));
            continue;
        }
        if (keeps(part, policy) && (dropped.empty() || !dropped[i])) {
            const auto bytes = input.sub(part.range.lower, part.range.size());
            if (!bytes) throw std::logic_error("a reader listed a part outside the file");
            copy.units.push_back(bytes->span());
            continue;
        }
        if (part.technical) copy.units.push_back(*part.technical);
        if (policy == Policy::rights && part.copyright && !copyrightWritten) {
            copy.units.push_back(copy.make(format.copyrightUnit(copyrightNotice(parts))));
            copyrightWritten = true;
        }
    }
    // Runs last, when the list of units is complete.
    if (format.finishCopy) format.finishCopy(copy);
    return run;
}

Snapshot CleanRun::verify() {
    Bytes& output = state_->output_;
    // Reserved at full size so that appending the units does not reallocate and copy a large
    // output again and again.
    reserveLarge(output, static_cast<std::size_t>(bytes()));
    for (const ByteSpan unit : state_->copy_.units) output.insert(output.end(), unit.begin(), unit.end());
    // Image data kept byte for byte hides what the input's did (nothing); rewritten data is decoded
    // again, and no signature may remain.
    auto copy =
        readContainer(output, Fingerprinting::alongside, state_->rewritten_ ? PixelSearch::search : PixelSearch::skip);
    if (!copy) throw std::logic_error("a clean copy is no longer the container it was made from");
    if (holdsHiddenText(copy->parts)) throw std::logic_error("a clean copy still hides text in its pixels");
    return copy->fingerprint->snapshot(makeBlocks(copy->parts));
}

CleanCopy CleanRun::finish(Snapshot after) {
    State& run = *state_;
    // The input's digest is asked for only now, so one running on a second thread since start()
    // has had the whole run to finish. The input bytes must therefore still be alive here.
    Snapshot before = run.fingerprint_.snapshot(makeBlocks(run.parts_));
    const CopyMethod method = run.rewritten_ ? CopyMethod::rewrittenImage : CopyMethod::containerUnits;
    MetadataAuditReport report{std::string(run.format_->name), run.policy_, method.text(), method, std::move(before),
                               std::move(after)};
    return CleanCopy{std::move(run.output_), std::string(run.format_->extension), std::move(report)};
}

CleanCopy clean(ByteSpan file, Policy policy, std::stop_token stop) {
    throwIfStopped(stop);
    auto run = CleanRun::start(file, policy);
    if (!run) return rebuildTIFF(file, policy, std::move(stop));
    // The last check for a stop: once verify() begins, the run goes on to its end.
    throwIfStopped(stop);
    return run->finish(run->verify());
}

}  // namespace NimbrelEngine
