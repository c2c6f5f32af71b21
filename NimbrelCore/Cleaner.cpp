#include <algorithm>
#include <stdexcept>

#include "ByteView.h"
#include "LargeBuffer.h"
#include "Limits.h"
#include "analysis/TextHelpers.h"
#include "codec/CodecFallback.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

constexpr std::string_view bitstreamMethod = "Original image bitstream";
constexpr std::uint8_t webpExifFlag = 0x08;
constexpr std::uint8_t webpXmpFlag = 0x04;

// The distinct copyright texts of all parts, in order of first appearance.
std::vector<std::string> copyrightList(const std::vector<Part>& parts) {
    std::vector<std::string> texts, keys;
    for (const Part& p : parts) {
        if (!p.copyright) continue;
        std::string key = canonical(*p.copyright);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        texts.push_back(*p.copyright);
    }
    return texts;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += " / ";
        out += texts[i];
    }
    return out;
}

bool keeps(const Part& part, Policy policy) {
    if (part.role != Role::metadata) return true;
    return policy == Policy::ai && !part.risks.contains(Risk::provenance) && !part.risks.contains(Risk::prompt);
}

std::string_view formatName(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::png: return "PNG";
        case ContainerKind::jpeg: return "JPEG";
        case ContainerKind::webp: return "WebP";
    }
    return "";
}

std::string_view extension(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::png: return "png";
        case ContainerKind::jpeg: return "jpg";
        case ContainerKind::webp: return "webp";
    }
    return "";
}

void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

CleanCopy clean(ByteSpan file, Policy policy) {
    auto container = readContainer(file);
    if (!container) return rebuildTIFF(file, policy);
    const ContainerKind kind = container->kind;
    const std::vector<Part>& parts = container->parts;
    const ByteView input(file);

    const std::vector<std::string> copyrights = copyrightList(parts);
    Bytes output;
    reserveLarge(output, file.size());
    bool copyrightWritten = false;
    std::uint8_t webpFlags = 0;
    std::optional<std::size_t> vp8xFlagsAt;

    for (const Part& part : parts) {
        if (keeps(part, policy)) {
            if (part.name == "VP8X") vp8xFlagsAt = output.size() + 8;
            if (part.name == "EXIF") webpFlags |= webpExifFlag;
            if (part.name == "XMP ") webpFlags |= webpXmpFlag;
            const auto bytes = input.sub(part.range.lower, part.range.size());
            if (!bytes) throw std::logic_error("a reader listed a part outside the file");
            append(output, bytes->span());
            continue;
        }
        if (part.technical) append(output, *part.technical);
        if (policy == Policy::rights && part.copyright && !copyrightWritten) {
            const std::string text = joined(copyrights);
            if (static_cast<std::int64_t>(text.size()) > limits::rightsBytes) throw ImageError(ImageError::large);
            append(output, copyrightBlock(text, kind));
            copyrightWritten = true;
            if (kind == ContainerKind::webp) webpFlags |= webpExifFlag;
        }
    }

    if (kind == ContainerKind::webp) {
        // The RIFF header is always the first, kept part, so bytes 4..7 exist.
        const auto riffSize = static_cast<std::uint32_t>(output.size() - 8);
        for (int i = 0; i < 4; ++i) output[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
        if (vp8xFlagsAt && *vp8xFlagsAt < output.size())
            output[*vp8xFlagsAt] = static_cast<std::uint8_t>((output[*vp8xFlagsAt] & 0xF3) | webpFlags);
    }

    Snapshot after = audit(output);
    Snapshot before = makeSnapshot(file, makeBlocks(parts));
    MetadataAuditReport report{std::string(formatName(kind)), policy, std::string(bitstreamMethod),
                               std::move(before), std::move(after)};
    return CleanCopy{std::move(output), std::string(extension(kind)), std::move(report)};
}

}  // namespace NimbrelEngine
