// The image codec fallback: inspection of codec property groups and the rebuilt TIFF.
#include <algorithm>
#include <array>

#include "Limits.h"
#include "codec/ImageCodec.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

// Serves images through the codec's ImageSource: it lists their property groups for an audit,
// rebuilds a single image as a fresh TIFF for cleaning, and makes small RGBA thumbnails. Auditing
// and cleaning both enter through openFallback and build their reports with snapshotOf; the
// cleaner also sends its own output through auditFallback, so the second report describes the
// bytes really written. Both signal refusal by throwing ImageError, while the thumbnail path opens
// the source itself and turns every failure into nullopt.
constexpr std::array<std::string_view, 4> acceptedTypes = {codec::typeTIFF, codec::typeHEIC, codec::typeHEIF,
                                                           codec::typeAVIF};

// Keeps the source open so that properties, XMP and pixels come from one opening; count is never 0
// once openFallback has returned.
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
    if (count == 0) throw ImageError(ImageError::invalid);
    const auto type = source->typeIdentifier();
    // A source that opens is still refused when it names no type or one outside acceptedTypes.
    if (!type || std::find(acceptedTypes.begin(), acceptedTypes.end(), *type) == acceptedTypes.end())
        throw ImageError(ImageError::invalid);
    return {std::move(source), *type, count};
}

// Numbers shown count from 1: snapshotOf passes index + 1, so index 0 gives "Image 1 · ".
std::string imageName(std::int64_t number) { return "Image " + std::to_string(number) + " \u00B7 "; }

// One block per property group of every image, then its XMP view; reads properties, never pixels.
Snapshot snapshotOf(ByteSpan file, Opened& opened) {
    std::vector<Block> blocks;
    for (std::int64_t index = 0; index < opened.count; ++index) {
        const std::string prefix = imageName(index + 1);
        const codec::ImageProperties properties = opened.source->properties(index);
        for (const auto& [key, group] : properties.groups) {
            RiskSet risks = scanText(group.description());
            // The GPS group is a risk by its key alone, whatever the scan of its text found.
            if (key == codec::gpsGroupKey) risks.insert(Risk::gps);
            blocks.push_back({prefix + key, -1, risks.list()});
        }
        if (const auto xmp = opened.source->xmp(index))
            blocks.push_back({prefix + "XMP view", -1, scanText(decodeText(*xmp)).list()});
    }
    return makeSnapshot(file, std::move(blocks));
}

}  // namespace

Snapshot auditFallback(ByteSpan file) {
    Opened opened = openFallback(file);
    return snapshotOf(file, opened);
}

CleanCopy rebuildTIFF(ByteSpan file, Policy policy) {
    Opened opened = openFallback(file);
    // Policy and image count are checked after opening, so an unreadable file is reported as
    // invalid whatever the policy.
    if (policy == Policy::ai) throw ImageError(ImageError::fallbackPolicy);
    if (opened.count != 1) throw ImageError(ImageError::fallbackFrames);
    const codec::ImageProperties properties = opened.source->properties(0);
    // Judged from the properties, so an oversized image is refused before its pixels are decoded.
    if (!codec::withinPixelLimit(properties.pixelWidth, properties.pixelHeight)) throw ImageError(ImageError::large);
    std::optional<Bytes> written;
    {
        // The decoded pixels are released before the two inspections below.
        const auto image = opened.source->decode(0);
        if (!image) throw ImageError(ImageError::invalid);
        codec::TIFFWriter writer;
        if (!writer.started()) throw ImageError(ImageError::invalid);
        codec::TIFFProperties kept;
        kept.orientation = properties.orientation;
        if (policy == Policy::rights && properties.tiffCopyright)
            kept.copyright = rightsText(decodeText(asBytes(*properties.tiffCopyright)));
        written = writer.finish(*image, kept);
        // A writer that yields nothing is reported as too large, not as invalid.
        if (!written) throw ImageError(ImageError::large);
    }

    // The input is already open: its snapshot is what auditFallback would give, without a second open.
    Snapshot before = snapshotOf(file, opened);
    // The output passes the same opening checks as any input, so a TIFF that cannot be opened
    // again throws here instead of being returned. This must come before the bytes are moved into
    // the result.
    Snapshot after = auditFallback(*written);
    return CleanCopy{std::move(*written), "tiff",
                     MetadataAuditReport{opened.type, policy, "ImageIO rebuilt TIFF", std::move(before), std::move(after)}};
}

// --- Thumbnails of HEIC, HEIF and AVIF -----------------------------------------------------------

std::optional<Thumbnail> fallbackThumbnail(ByteSpan file, std::int64_t maxSide) {
    try {
        if (maxSide < 1 || static_cast<std::int64_t>(file.size()) > maxFileBytes) return std::nullopt;
        auto source = codec::openSource(file);
        if (!source || source->count() < 1) return std::nullopt;
        const auto type = source->typeIdentifier();
        // Narrower than acceptedTypes: a TIFF can be audited here but gets no thumbnail.
        if (!type || (*type != codec::typeHEIC && *type != codec::typeHEIF && *type != codec::typeAVIF))
            return std::nullopt;
        const auto properties = source->properties(0);
        if (!codec::withinPixelLimit(properties.pixelWidth, properties.pixelHeight)) return std::nullopt;
        const auto image = source->decode(0);
        if (!image) return std::nullopt;

        const std::int64_t longer = std::max(image->width, image->height);
        Thumbnail t;
        t.width = image->width;
        t.height = image->height;
        // A smaller image keeps its size. Otherwise the longer side becomes maxSide and the other
        // is rounded to nearest, but never to 0. With maxSide 256, 4000 x 3000 gives (768000 +
        // 2000) / 4000 = 192 for the height, and 4000 x 5 gives 3280 / 4000 = 0, raised to 1.
        if (longer > maxSide) {
            t.width = std::max<std::int64_t>(1, (image->width * maxSide + longer / 2) / longer);
            t.height = std::max<std::int64_t>(1, (image->height * maxSide + longer / 2) / longer);
        }
        t.rgba.resize(static_cast<std::size_t>(t.width * t.height * 4));
        // Each thumbnail pixel is the mean of the source pixels its area covers.
        for (std::int64_t ty = 0; ty < t.height; ++ty) {
            const std::int64_t y0 = ty * image->height / t.height;
            // The end is exclusive and equals the next row's start, so source rows are neither
            // skipped nor counted twice: 5 rows shrunk to 2 split into 0 to 1 and 2 to 4. At least
            // one row is taken, which keeps the divisor n above 0.
            const std::int64_t y1 = std::max(y0 + 1, (ty + 1) * image->height / t.height);
            for (std::int64_t tx = 0; tx < t.width; ++tx) {
                const std::int64_t x0 = tx * image->width / t.width;
                const std::int64_t x1 = std::max(x0 + 1, (tx + 1) * image->width / t.width);
                std::array<std::uint64_t, 4> sum{};
                for (std::int64_t y = y0; y < y1; ++y) {
                    const std::uint8_t* row = image->row(y);
                    for (std::int64_t x = x0; x < x1; ++x) {
                        const std::uint8_t* px = row + x * image->pixelBytes;
                        for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += px[c];
                        // Without a fourth channel the pixel counts as opaque.
                        sum[3] += image->channels == 4 ? px[3] : 255;
                    }
                }
                const auto n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
                std::uint8_t* out = t.rgba.data() + (ty * t.width + tx) * 4;
                // Adding n / 2 rounds to nearest: 10 and 11 sum to 21, and (21 + 1) / 2 = 11. Four
                // samples of 255 give 1022 / 4 = 255, so the mean still fits a byte.
                for (std::size_t c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
            }
        }
        return t;
    } catch (...) {
        // Covers std::bad_alloc as well as ImageError: a thumbnail is optional, so its failure
        // must not reach the caller as an exception.
        return std::nullopt;
    }
}

}  // namespace NimbrelEngine
