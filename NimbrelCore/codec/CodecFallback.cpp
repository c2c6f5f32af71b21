/*
 * Inspects and cleans image files through the source that codec::openSource returns. Both entry
 * points go through openFallback first, and its Opened result carries source, type and image count
 * to the later steps. Inspection scans the text of property groups and XMP for risks. Cleaning
 * decodes a single image, writes it as new TIFF bytes, then inspects both input and output for the
 * report.
 */
#include "codec/CodecFallback.h"

#include <algorithm>
#include <array>

#include "codec/ImageCodec.h"

namespace NimbrelEngine {

namespace {

constexpr std::array<std::string_view, 4> acceptedTypes = {codec::typeTIFF, codec::typeHEIC, codec::typeHEIF,
                                                           codec::typeAVIF};

struct Opened {
    std::unique_ptr<codec::ImageSource> source;
    std::string type;
    std::int64_t count = 0;
};

// Opening shared by inspection and cleaning: a source, at least one image, an accepted type.
Opened openFallback(ByteSpan file) {
    auto source = codec::openSource(file);
    if (!source) throw ImageError(ImageError::invalid);
    const std::int64_t count = source->count();
    // Past this check index 0 can be read.
    if (count == 0) throw ImageError(ImageError::invalid);
    const auto type = source->typeIdentifier();
    if (!type || std::find(acceptedTypes.begin(), acceptedTypes.end(), *type) == acceptedTypes.end())
        throw ImageError(ImageError::invalid);
    return {std::move(source), *type, count};
}

// Takes a number counted from 1, while the source counts from 0: index 0 becomes "Image 1 · ".
std::string imageName(std::int64_t number) { return "Image " + std::to_string(number) + " \u00B7 "; }

// One block per property group of every image, then its XMP view; reads properties, never pixels.
Snapshot snapshotOf(ByteSpan file, Opened& opened, const std::stop_token& stop) {
    std::vector<Block> blocks;
    for (std::int64_t index = 0; index < opened.count; ++index) {
        throwIfStopped(stop);
        const std::string prefix = imageName(index + 1);
        const codec::ImageProperties properties = opened.source->properties(index);
        for (const auto& [key, group] : properties.groups) {
            // Risks are the union of what the text shows and what the group assumes, so a group
            // that could not be read still reports its risks.
            RiskSet risks = scanText(group.description());
            risks.merge(group.assumed);
            // The presence of the group is enough, even when the scan finds nothing in its text.
            if (key == codec::gpsGroupKey) risks.insert(Risk::gps);
            blocks.push_back({prefix + key, -1, risks.list()});
        }
        if (const auto xmp = opened.source->xmp(index))
            blocks.push_back({prefix + "XMP view", -1, scanText(decodeText(*xmp)).list()});
    }
    return makeSnapshot(file, std::move(blocks));
}

}  // namespace

Snapshot auditFallback(ByteSpan file, std::stop_token stop) {
    throwIfStopped(stop);
    Opened opened = openFallback(file);
    return snapshotOf(file, opened, stop);
}

CleanCopy rebuildTIFF(ByteSpan file, Policy policy, std::stop_token stop) {
    throwIfStopped(stop);
    Opened opened = openFallback(file);
    if (policy == Policy::ai) throw ImageError(ImageError::fallbackPolicy);
    if (opened.count != 1) throw ImageError(ImageError::fallbackFrames);
    const codec::ImageProperties properties = opened.source->properties(0);
    // Tested on the stated dimensions before decode, so an oversized image is refused before its
    // pixels are decoded.
    if (!codec::withinPixelLimit(properties.pixelWidth, properties.pixelHeight)) throw ImageError(ImageError::large);
    std::optional<Bytes> written;
    {
        // The decoded pixels are released before the two inspections below.
        const auto image = opened.source->decode(0);
        if (!image) throw ImageError(ImageError::invalid);
        throwIfStopped(stop);
        codec::TIFFWriter writer;
        if (!writer.started()) throw ImageError(ImageError::invalid);
        codec::TIFFProperties kept;
        kept.orientation = properties.orientation;
        if (policy == Policy::rights) kept.copyright = properties.copyright;
        written = writer.finish(*image, kept);
        if (!written) throw ImageError(ImageError::large);
    }

    // The input is already open: its snapshot is what auditFallback would give, without a second open.
    Snapshot before = snapshotOf(file, opened, stop);
    // The new bytes are opened and scanned like any input, so a copy that openFallback refuses
    // throws instead of being returned. This must precede the move of written below.
    Snapshot after = auditFallback(*written, stop);
    const CopyMethod method = CopyMethod::rebuiltTIFF;
    return CleanCopy{std::move(*written), "tiff",
                     MetadataAuditReport{opened.type, policy, method.text(), method, std::move(before), std::move(after)}};
}

}  // namespace NimbrelEngine
