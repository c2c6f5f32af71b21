#include <algorithm>
#include <stdexcept>

#include "ByteView.h"
#include "CleanRun.h"
#include "LargeBuffer.h"
#include "Limits.h"
#include "analysis/TextHelpers.h"
#include "codec/CodecFallback.h"
#include "containers/Containers.h"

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
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        if (!notice.empty()) notice += " / ";
        notice += *p.copyright;
    }
    if (static_cast<std::int64_t>(notice.size()) > limits::rightsBytes) throw ImageError(ImageError::large);
    return notice;
}

CleanRun::CleanRun(const ContainerFormat& format, Policy policy, std::vector<Part> parts, Fingerprint fingerprint)
    : format_(&format), policy_(policy), parts_(std::move(parts)), fingerprint_(std::move(fingerprint)) {}

std::optional<CleanRun> CleanRun::start(ByteSpan file, Policy policy) {
    auto container = readContainer(file, Fingerprinting::alongside);
    if (!container) return std::nullopt;
    CleanRun run(container->format, policy, std::move(container->parts), std::move(*container->fingerprint));
    const ContainerFormat& format = *run.format_;
    const std::vector<Part>& parts = run.parts_;
    const ByteView input(file);
    CopyUnits& copy = run.copy_;

    bool copyrightWritten = false;
    const std::vector<bool> dropped = format.alwaysDropped ? format.alwaysDropped(parts, input) : std::vector<bool>{};
    // Text hidden in the pixels goes under every policy, as trailing data does.
    std::vector<std::optional<Bytes>> replaced;
    if (format.eraseHiddenText && holdsHiddenText(parts)) replaced = format.eraseHiddenText(parts, file);
    run.rewritten_ = std::ranges::any_of(replaced, [](const auto& unit) { return unit.has_value(); });

    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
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
    if (format.finishCopy) format.finishCopy(copy);
    return run;
}

Snapshot CleanRun::verify() {
    reserveLarge(output_, static_cast<std::size_t>(bytes()));
    for (const ByteSpan unit : copy_.units) output_.insert(output_.end(), unit.begin(), unit.end());
    // Image data kept byte for byte hides what the input's did (nothing); rewritten data is decoded
    // again, and no signature may remain.
    auto copy = readContainer(output_, Fingerprinting::alongside, rewritten_ ? PixelSearch::search : PixelSearch::skip);
    if (!copy) throw std::logic_error("a clean copy is no longer the container it was made from");
    if (holdsHiddenText(copy->parts)) throw std::logic_error("a clean copy still hides text in its pixels");
    return copy->fingerprint->snapshot(makeBlocks(copy->parts));
}

CleanCopy CleanRun::finish(Snapshot after) {
    Snapshot before = fingerprint_.snapshot(makeBlocks(parts_));
    const CopyMethod method = rewritten_ ? CopyMethod::rewrittenImage : CopyMethod::containerUnits;
    MetadataAuditReport report{std::string(format_->name), policy_, method.text(), method, std::move(before),
                               std::move(after)};
    return CleanCopy{std::move(output_), std::string(format_->extension), std::move(report)};
}

CleanCopy clean(ByteSpan file, Policy policy, std::stop_token stop) {
    throwIfStopped(stop);
    auto run = CleanRun::start(file, policy);
    if (!run) return rebuildTIFF(file, policy, std::move(stop));
    throwIfStopped(stop);
    return run->finish(run->verify());
}

}  // namespace NimbrelEngine
