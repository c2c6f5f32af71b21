// The TIFF that cleaning writes for codec formats: Deflate with a horizontal predictor, sample
// values, depth, alpha kind and a fitting colour profile exactly as the source had them.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <string>

#include "FallbackFixtures.h"
#include "TiffFile.h"
#include "codec/CodecFallback.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

// Samples spread over the whole range of `bits`; every fourth alpha is low while its colours
// stay high, so premultiplying them would show.
std::vector<std::uint16_t> spread(const TiffPixels& px) {
    // Values come out pixel by pixel with the channels interleaved, so width, height, channels and
    // bits must be set before the call.
    std::vector<std::uint16_t> out;
    const std::size_t count = std::size_t(px.width) * px.height;
    const std::uint32_t top = (1u << px.bits) - 1;
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < px.channels; ++c) {
            // Two or four channels mean that the last one is alpha; one or three mean there is
            // none.
            const bool alpha = (px.channels == 2 || px.channels == 4) && c == px.channels - 1;
            // The low alphas are 15 at 8 bits and 4095 at 16. The others count down from the top,
            // and in a large 8-bit image the unsigned subtraction wraps: pixel 255 gives 0, pixel
            // 257 a huge number.
            const std::uint32_t v = alpha
                                        ? (i % 4 == 0 ? top / 16 : top - static_cast<std::uint32_t>(i))
                                        : static_cast<std::uint32_t>((i * 7919 + c * 104729) * 2654435761u) % (top + 1);
            // The clamp turns a wrapped alpha into full opacity; colours are already in range
            // through the modulo.
            out.push_back(static_cast<std::uint16_t>(std::min(v, top)));
        }
    return out;
}

// A profile header naming the colour space at bytes 16 to 19.
Bytes profile(std::string_view space) {
    // 128 bytes of ICC header and a tag count of zero. The size field is big-endian, so 132 goes
    // into its last byte. Colour space names are padded to four characters, hence the space in
    // "RGB ".
    Bytes p(132, 0);
    p[3] = 132;
    std::copy(space.begin(), space.end(), p.begin() + 16);
    std::copy_n("acsp", 4, p.begin() + 36);
    return p;
}

}  // namespace

TEST(RebuiltTiff, KeepsSampleValuesDepthAndAlphaKind) {
    struct Case {
        const char* what;
        TiffPixels px;
    };
    // Fields a case leaves out keep the defaults of TiffPixels. Neither 20 by 18 nor 17 by 5 is a
    // multiple of 16, as TIFF tile sizes must be, so these images end inside their last tiles and
    // the padding there must not reach the samples.
    const std::vector<Case> cases = {
        {"8-bit RGB", {.channels = 3, .bits = 8}},
        {"16-bit RGB", {.channels = 3, .bits = 16}},
        {"16-bit RGB, big-endian, LZW", {.channels = 3, .bits = 16, .bigEndian = true, .compression = COMPRESSION_LZW}},
        {"8-bit RGBA, unassociated alpha", {.channels = 4, .bits = 8, .alpha = EXTRASAMPLE_UNASSALPHA}},
        {"16-bit RGBA, associated alpha", {.channels = 4, .bits = 16, .alpha = EXTRASAMPLE_ASSOCALPHA}},
        {"16-bit RGBA, unassociated alpha", {.channels = 4, .bits = 16, .alpha = EXTRASAMPLE_UNASSALPHA}},
        {"8-bit grey", {.channels = 1, .bits = 8}},
        {"16-bit grey and alpha", {.channels = 2, .bits = 16, .alpha = EXTRASAMPLE_UNASSALPHA}},
        {"16-bit RGB in separate planes", {.channels = 3, .bits = 16, .separatePlanes = true}},
        {"8-bit RGBA in tiles", {.width = 20, .height = 18, .channels = 4, .bits = 8, .tiled = true}},
        {"16-bit grey tiles in separate planes",
         {.width = 17, .height = 5, .channels = 2, .bits = 16, .separatePlanes = true, .tiled = true}},
        {"Big TIFF, 16-bit RGBA", {.channels = 4, .bits = 16, .bigTiff = true}},
    };
    // Taken by copy, because the samples are filled in once the layout of the case is known.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.px.samples = spread(c.px);
        for (Policy policy : {Policy::rights, Policy::full}) {
            const CleanCopy copy = rebuildTIFF(writeTiff(c.px), policy);
            const TiffRead out = readTiff(copy.data);
            EXPECT_EQ(out.compression, COMPRESSION_ADOBE_DEFLATE);
            EXPECT_EQ(out.predictor, PREDICTOR_HORIZONTAL);
            EXPECT_EQ(out.bits, c.px.bits);
            EXPECT_EQ(out.channels, c.px.channels);
            EXPECT_EQ(out.photometric, c.px.channels < 3 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
            const bool alpha = c.px.channels == 2 || c.px.channels == 4;
            EXPECT_EQ(out.alpha, alpha ? std::optional(c.px.alpha) : std::nullopt);
            // Compared in the interleaved order of spread, also where the source was stored in
            // planes or tiles.
            EXPECT_EQ(out.samples, c.px.samples);
        }
    }
}

TEST(RebuiltTiff, OtherLayoutsBecomeEightBitRGB) {
    // A palette image goes through libtiff's RGBA conversion: the colour map's values, 8 bits.
    TiffPixels px{.width = 3, .height = 2, .channels = 1, .bits = 8};
    px.samples = {0, 1, 2, 2, 1, 0};
    // libtiff reads one 16-bit entry per possible index from each array, which makes 256 for 8-bit
    // samples.
    std::vector<std::uint16_t> red(256, 0), green(256, 0), blue(256, 0);
    red[0] = 0xFFFF, green[1] = 0x8000, blue[2] = 0x4000;
    const Bytes file = writeTiff(px, [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    });
    const TiffRead out = readTiff(rebuildTIFF(file, Policy::full).data);
    EXPECT_EQ(out.bits, 8);
    EXPECT_EQ(out.channels, 3);
    // The high byte of each map entry is expected: 0xFFFF gives 255, 0x8000 gives 128 and 0x4000
    // gives 64.
    const std::vector<std::uint16_t> rgb = {255, 0, 0, 0, 128, 0, 0, 0, 64};
    std::vector<std::uint16_t> expected;
    // Index 2 copies entries 6 to 8, which are 0, 0, 64; the six indices become 18 samples.
    for (std::uint16_t index : px.samples)
        expected.insert(expected.end(), rgb.begin() + index * 3, rgb.begin() + index * 3 + 3);
    EXPECT_EQ(out.samples, expected);
}

TEST(RebuiltTiff, ColourProfileKeptOnlyForItsOwnColourModel) {
    struct Case {
        int channels;
        std::string_view space;
        bool kept;
    };
    // Four channels are RGB with alpha here, so a CMYK profile does not fit them although the
    // channel count matches.
    for (const Case& c : {Case{3, "RGB ", true}, Case{1, "GRAY", true}, Case{3, "GRAY", false}, Case{1, "RGB ", false},
                          Case{4, "CMYK", false}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " " + std::string(c.space));
        TiffPixels px{.channels = c.channels, .icc = profile(c.space)};
        px.samples = spread(px);
        const TiffRead out = readTiff(rebuildTIFF(writeTiff(px), Policy::full).data);
        EXPECT_EQ(out.icc, c.kept ? px.icc : Bytes{});
    }
}

TEST(RebuiltTiff, DeepHeifKeepsItsBitsAndAlpha) {
    // 10-bit samples widen to 16 bits by repeating their top bits: v10 == v16 >> 6.
    const Bytes file = fixture("deep-alpha.heic");
    heif_context* context = heif_context_alloc();
    // The context refers to the bytes of `file` without copying them, so `file` has to outlive it.
    ASSERT_EQ(heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code,
              heif_error_Ok);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(context, &handle).code, heif_error_Ok);
    heif_decoding_options* options = heif_decoding_options_alloc();
    // Without this libheif may reduce the image to 8 bits and the comparison below would lose its
    // reference.
    options->convert_hdr_to_8bit = 0;
    heif_image* image = nullptr;
    ASSERT_EQ(heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBBAA_LE, options).code,
              heif_error_Ok);
    const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle) != 0;
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    std::vector<std::uint16_t> tenBits;
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    // Rows start `stride` bytes apart and may be padded, so the row offset can't come from the
    // width. Each sample is two bytes, low byte first: 0xFF, 0x03 is 1023.
    for (int y = 0; y < heif_image_get_height(image, heif_channel_interleaved); ++y)
        for (int i = 0; i < width * 4; ++i)
            tenBits.push_back(
                static_cast<std::uint16_t>(plane[y * stride + 2 * i] | plane[y * stride + 2 * i + 1] << 8));
    heif_image_release(image);
    heif_decoding_options_free(options);
    heif_image_handle_release(handle);
    heif_context_free(context);

    const TiffRead out = readTiff(rebuildTIFF(file, Policy::full).data);
    EXPECT_EQ(out.bits, 16);
    EXPECT_EQ(out.channels, 4);
    EXPECT_EQ(out.alpha, premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA);
    // Stops the test on a size mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(out.samples.size(), tenBits.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < tenBits.size(); ++i) {
        // The upper ten bits must be the source value and the lower six its top bits: 512 becomes
        // 0x8020, where 0x8020 >> 6 is 512 and the low bits are 32, or 512 >> 4. Counting
        // mismatches gives one failure instead of thousands.
        wrong += out.samples[i] >> 6 != tenBits[i];
        wrong += (out.samples[i] & 0x3F) != tenBits[i] >> 4;
    }
    EXPECT_EQ(wrong, 0u);

    // An 8-bit HEIC stays 8-bit.
    EXPECT_EQ(readTiff(rebuildTIFF(fixture("meta.heic"), Policy::full).data).bits, 8);
}
