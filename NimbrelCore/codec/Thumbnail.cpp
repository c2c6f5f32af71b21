// Previews of HEIC, HEIF and AVIF images for the application, decoded through the codec.
#include "nimbrel/Thumbnail.h"

#include <algorithm>
#include <array>

#include "codec/ImageCodec.h"

namespace NimbrelEngine {

// Shrinks the first image of a HEIC, HEIF or AVIF file to 8-bit RGBA whose longer side is at most
// maxSide, averaging blocks of source pixels. An image that already fits keeps its size. Each
// refusal or failure gives nothing, with no reason passed on.
std::optional<Thumbnail> heifThumbnail(ByteSpan file, std::int64_t maxSide) {
    try {
        if (maxSide < 1 || static_cast<std::int64_t>(file.size()) > maxFileBytes) return std::nullopt;
        auto source = codec::openSource(file);
        if (!source || source->count() < 1) return std::nullopt;
        const auto type = source->typeIdentifier();
        // openSource also opens TIFF, which is turned away here.
        if (!type || (*type != codec::typeHEIC && *type != codec::typeHEIF && *type != codec::typeAVIF))
            return std::nullopt;
        const auto properties = source->properties(0);
        // decode leaves this test to its callers, so it comes first; a missing dimension fails it
        // too.
        if (!codec::withinPixelLimit(properties.pixelWidth, properties.pixelHeight)) return std::nullopt;
        const auto image = source->decode(0);
        if (!image) return std::nullopt;

        const std::int64_t longer = std::max(image->width, image->height);
        Thumbnail t;
        t.width = image->width;
        t.height = image->height;
        if (longer > maxSide) {
            // Rounded to nearest: 4000x3000 with maxSide 256 gives 256x192. The floor of 1 keeps a
            // very narrow image from losing a side.
            t.width = std::max<std::int64_t>(1, (image->width * maxSide + longer / 2) / longer);
            t.height = std::max<std::int64_t>(1, (image->height * maxSide + longer / 2) / longer);
        }
        t.rgba.resize(static_cast<std::size_t>(t.width * t.height * 4));
        // Each thumbnail pixel is the mean of the source pixels its area covers.
        for (std::int64_t ty = 0; ty < t.height; ++ty) {
            const std::int64_t y0 = ty * image->height / t.height;
            // One block ends where the next begins, so no source row is skipped or counted twice:
            // 10 rows into 4 split at 0, 2, 5, 7, 10.
            const std::int64_t y1 = std::max(y0 + 1, (ty + 1) * image->height / t.height);
            for (std::int64_t tx = 0; tx < t.width; ++tx) {
                const std::int64_t x0 = tx * image->width / t.width;
                const std::int64_t x1 = std::max(x0 + 1, (tx + 1) * image->width / t.width);
                std::array<std::uint64_t, 4> sum{};
                for (std::int64_t y = y0; y < y1; ++y) {
                    const std::uint8_t* row = image->row(y);
                    const int alpha = image->channels - 1;
                    for (std::int64_t x = x0; x < x1; ++x) {
                        // Grey images repeat channel 0 in all three colours.
                        for (int c = 0; c < 3; ++c)
                            sum[static_cast<std::size_t>(c)] += image->sample8(row, x, image->grey() ? 0 : c);
                        sum[3] += image->alpha() ? image->sample8(row, x, alpha) : 255;
                    }
                }
                const auto n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
                std::uint8_t* out = t.rgba.data() + (ty * t.width + tx) * 4;
                // Adding n / 2 rounds to nearest: a sum of 510 over 4 pixels gives 128.
                for (std::size_t c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
            }
        }
        return t;
    } catch (...) {
        // A failed allocation ends here as well.
        return std::nullopt;
    }
}

}  // namespace NimbrelEngine
