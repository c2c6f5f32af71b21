// Whether a copy's primary image decodes to exactly the original's pixels.
#include <cstring>

#include "KeepFormat.h"
#include "codec/ImageCodec.h"

namespace NimbrelEngine {

namespace {

// The primary image (a TIFF's first page, a HEIF file's primary item), decoded; nothing when it
// cannot be read or lies beyond the pixel limit.
std::optional<codec::DecodedImage> primaryImage(ByteSpan file) {
    const auto source = codec::openSource(file);
    if (!source || source->count() < 1) return std::nullopt;
    const codec::ImageProperties properties = source->properties(0);
    if (!codec::withinPixelLimit(properties.pixelWidth, properties.pixelHeight)) return std::nullopt;
    auto image = source->decode(0);
    if (!image || !codec::withinPixelLimit(image->width, image->height)) return std::nullopt;
    return image;
}

bool sameSamples(const codec::DecodedImage& a, const codec::DecodedImage& b) {
    const std::int64_t sampleBytes = a.channels * (a.bitsPerSample / 8);
    for (std::int64_t y = 0; y < a.height; ++y) {
        const std::uint8_t* rowA = a.row(y);
        const std::uint8_t* rowB = b.row(y);
        // Rows of packed pixels compare at once; padded ones pixel by pixel, padding left out.
        if (a.pixelBytes == sampleBytes && b.pixelBytes == sampleBytes) {
            if (std::memcmp(rowA, rowB, static_cast<std::size_t>(a.width * sampleBytes)) != 0) return false;
            continue;
        }
        for (std::int64_t x = 0; x < a.width; ++x)
            if (std::memcmp(rowA + x * a.pixelBytes, rowB + x * b.pixelBytes, static_cast<std::size_t>(sampleBytes)) !=
                0)
                return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> pixelsDiffer(ByteSpan original, ByteSpan copy) {
    // The original is decoded first and checked alone, so a failure is put on the right file.
    const auto before = primaryImage(original);
    if (!before) return "the original's pixels could not be decoded to compare";
    const auto after = primaryImage(copy);
    if (!after) return "the copy's pixels could not be decoded";
    if (before->width != after->width || before->height != after->height)
        return "the copy's image size differs from the original's";
    // Whether alpha is associated means something only where there is alpha.
    if (before->channels != after->channels || before->bitsPerSample != after->bitsPerSample ||
        (before->alpha() && before->alphaAssociated != after->alphaAssociated))
        return "the copy's samples differ in kind from the original's";
    if (before->iccProfile != after->iccProfile) return "the copy's colour profile differs from the original's";
    if (!sameSamples(*before, *after)) return "the copy's pixels differ from the original's";
    return std::nullopt;
}

}  // namespace NimbrelEngine
