// Text hidden in the low bits of PNG and WebP pixels: found in every layout generators write,
// erased from every clean copy with every other sample kept, and never seen where there is none.
#include <gtest/gtest.h>

#include <functional>

#include "HiddenPixels.h"
#include "ImageErrors.h"
#include "Parts.h"
#include "PngBuilder.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

using namespace NimbrelEngine;
using nimbrel::test::decodePNG;
using nimbrel::test::decodeWebP;
using nimbrel::test::hide;
using nimbrel::test::hiddenBits;
using nimbrel::test::opaqueRaster;
using nimbrel::test::PngBuilder;
using nimbrel::test::Raster;

// The plain payload that most cases hide. Those cases expect the prompt risk and nothing else, so
// wording that also raised provenance here would fail them.
constexpr std::string_view parameters =
    "a lighthouse at dusk, oil painting\nNegative prompt: blurry\nSteps: 28, Sampler: DPM++ 2M Karras, CFG scale: 7, "
    "Seed: 1234567, Size: 512x512, Model: sdxl_base";
// The JSON payload. Its Comment value is itself JSON kept as an escaped string, and the raw
// literal preserves those backslashes. The cases that hide it expect provenance beside the prompt.
constexpr std::string_view novelAI =
    R"({"Title": "AI generated image", "Description": "a lighthouse at dusk", "Software": "NovelAI", )"
    R"("Source": "NovelAI Diffusion V3", "Comment": "{\"steps\": 28, \"sampler\": \"k_euler\", \"seed\": 1, \"scale\": 5}"})";

// Selects both the encoder and the decoder, so a new value needs a branch in encode and a matching
// choice in decode.
enum class Kind { png, interlacedPNG, losslessWebP, lossyWebP };

// One image and what the engine must say of it. The raster is the state before hiding; hidden
// works on a copy, so the same case can be encoded again for another check.
struct Case {
    std::string name;
    Kind kind;
    Raster raster;
    std::string_view signature;  // empty: nothing hidden
    std::string_view text;
    RiskSet risks;               // of the image-data part
    std::string_view imagePart;  // the part that holds the pixels
};

// The extra chunks reach the two PNG kinds and are ignored for WebP, so a caller may pass them for
// any case but can look for them again only in a PNG.
Bytes encode(const Case& c, const Raster& r, const Bytes& extraPNGChunks = {}) {
    switch (c.kind) {
    case Kind::png: return nimbrel::test::pngOf(r, false, extraPNGChunks);
    case Kind::interlacedPNG: return nimbrel::test::pngOf(r, true, extraPNGChunks);
    case Kind::losslessWebP: return nimbrel::test::webpOf(r, true);
    case Kind::lossyWebP: return nimbrel::test::webpOf(r, false);
    }
    return {};
}

Raster decode(const Case& c, const Bytes& file) {
    return c.kind == Kind::losslessWebP || c.kind == Kind::lossyWebP ? decodeWebP(file) : decodePNG(file);
}

// A case's image: the raster with its text hidden, and how many leading pixels hold it.
std::pair<Raster, std::size_t> hidden(const Case& c) {
    Raster r = c.raster;
    // Without a signature the raster stays as it was and the count is 0, so no sample then counts
    // as having held text in expectErased.
    const std::size_t pixels = c.signature.empty() ? 0 : hide(r, c.signature, c.text);
    return {r, pixels};
}

const RiskSet prompt{Risk::prompt};
const RiskSet promptAndProvenance{Risk::provenance, Risk::prompt};

// The signature tells where and how the text lies: "png" means the alpha samples and "rgb" the
// colours, "info" plain text and "comp" gzip. The raster must have room for the whole payload.
// Three colour samples a pixel give 64 x 64 x 3 = 12,288 bits, while alpha gives one bit a pixel,
// hence the larger alpha rasters.
std::vector<Case> payloadCases() {
    return {
        {"alpha text, RGBA", Kind::png, opaqueRaster(200, 180), "stealth_pnginfo", parameters, prompt, "IDAT"},
        {"alpha gzip naming NovelAI", Kind::png, opaqueRaster(160, 160), "stealth_pngcomp", novelAI, promptAndProvenance, "IDAT"},
        {"RGB text in an RGB image", Kind::png, opaqueRaster(64, 64, 2), "stealth_rgbinfo", parameters, prompt, "IDAT"},
        {"RGB gzip in an RGBA image", Kind::png, opaqueRaster(64, 64), "stealth_rgbcomp", parameters, prompt, "IDAT"},
        {"grey and alpha", Kind::png, opaqueRaster(40, 300, 4), "stealth_pnginfo", parameters, prompt, "IDAT"},
        {"16-bit RGBA, in the high bytes", Kind::png, opaqueRaster(48, 200, 6, 16), "stealth_pngcomp", parameters, prompt, "IDAT"},
        {"shorter than the signature: several columns", Kind::png, opaqueRaster(300, 20), "stealth_pnginfo", parameters, prompt, "IDAT"},
        {"interlaced", Kind::interlacedPNG, opaqueRaster(90, 170), "stealth_pngcomp", novelAI, promptAndProvenance, "IDAT"},
        {"lossless WebP, alpha", Kind::losslessWebP, opaqueRaster(64, 160), "stealth_pngcomp", novelAI, promptAndProvenance, "VP8L"},
        {"lossless WebP, RGB", Kind::losslessWebP, opaqueRaster(64, 64), "stealth_rgbinfo", parameters, prompt, "VP8L"},
        {"lossy WebP, its alpha plane", Kind::lossyWebP, opaqueRaster(96, 160), "stealth_pnginfo", parameters, prompt, "ALPH"},
    };
}

RiskSet imageRisks(const std::vector<Part>& parts, std::string_view name) {
    RiskSet risks;
    // An image's data may be spread over several parts of one name, so their risks are merged. A
    // name that no part bears yields the empty set, which cannot pass for a payload case because
    // each of those expects at least the prompt.
    for (const Part& p : parts)
        if (p.name == name) risks.merge(p.risks);
    return risks;
}

TEST(HiddenText, FoundInEveryLayoutGeneratorsWrite) {
    for (const Case& c : payloadCases()) {
        const Bytes file = encode(c, hidden(c).first);
        const auto container = readContainer(file);
        ASSERT_TRUE(container) << c.name;
        EXPECT_EQ(imageRisks(container->parts, c.imagePart), c.risks) << c.name;
        // The finding belongs to the part holding the pixels; a risk leaking to a header or an end
        // marker would be an error too.
        for (const Part& p : container->parts)
            if (p.name != c.imagePart) {
                EXPECT_TRUE(p.risks.empty()) << c.name << ": " << p.name;
            }
    }
}

// Every sample of the copy equals the input's, but for the low bits that held the text, which
// are neutral: alpha odd (254 back to 255), red, green and blue even.
void expectErased(const Case& c, const Raster& before, const Raster& after, std::size_t pixels) {
    ASSERT_EQ(after.samples.size(), before.samples.size()) << c.name;
    // The two "stealth_png" signatures use alpha and the two "stealth_rgb" ones use colour, so the
    // prefix decides which samples may differ.
    const bool alpha = c.signature.starts_with("stealth_png");
    // libwebp hands back 8-bit RGBA whatever the layout.
    const int channels = after.channels(), high = after.sampleBytes();
    // The loops run down each column first, as the text does. In an image 180 pixels high, pixel
    // (1, 0) is number 180, right after (0, 179).
    for (std::uint32_t x = 0; x < before.width; ++x)
        for (std::uint32_t y = 0; y < before.height; ++y)
            for (int ch = 0; ch < channels; ++ch)
                for (int b = 0; b < high; ++b) {
                    // One index serves both rasters, which is sound because their sample counts
                    // were compared first. In a 16-bit image b = 0 is the high byte, the one that
                    // carries the text, and b = 1 must come through unchanged.
                    const std::size_t i = after.at(x, y, ch) + static_cast<std::size_t>(b);
                    const bool held = std::size_t{x} * before.height + y < pixels && b == 0 &&
                                      (alpha ? ch == channels - 1 : ch < 3);
                    // Setting the bit makes alpha 254 into 255 and leaves 255 alone; clearing it
                    // makes a colour 255 into 254 and leaves 254 alone. A sample outside the text
                    // must match exactly.
                    const std::uint8_t want =
                        held ? (alpha ? before.samples[i] | 1 : before.samples[i] & 0xFE) : before.samples[i];
                    if (after.samples[i] != want) {
                        ADD_FAILURE() << c.name << ": sample (" << x << ", " << y << ", " << ch << ") is "
                                      << int(after.samples[i]) << ", want " << int(want);
                        // Stops at the first wrong sample, as one bad copy could otherwise report
                        // many thousands.
                        return;
                    }
                }
}

TEST(HiddenText, ErasedFromEveryCopyUnderEveryPolicyWithEveryOtherSampleKept) {
    // A text chunk that says nothing of a generator, which the AI preset keeps byte for byte.
    const Bytes title = PngBuilder::textChunk("Title", "Harbour at dusk");
    for (const Case& c : payloadCases()) {
        const auto [raster, pixels] = hidden(c);
        const Bytes file = encode(c, raster, title);
        // The comparison starts from the decoded file, not from the raster, because lossy WebP
        // already changes colours on encoding and only changes made by the copy matter here.
        const Raster before = decode(c, file);
        for (const Policy policy : Policy::allCases) {
            const CleanCopy copy = clean(file, policy);
            EXPECT_EQ(copy.report.copyMethod, CopyMethod::rewrittenImage) << c.name;
            EXPECT_TRUE(copy.report.after.risks().empty()) << c.name;
            expectErased(c, before, decode(c, copy.data), pixels);
            const auto parts = readContainer(copy.data)->parts;
            // Limited to the plain PNG kind under the AI preset: WebP files never received the
            // chunk, and the other policies are not held to keeping it.
            if (c.kind == Kind::png && policy == Policy::ai) {
                // The part's range spans the whole chunk, so the comparison covers its length,
                // type and checksum as well as the text.
                const bool kept = std::ranges::any_of(parts, [&](const Part& p) {
                    return p.name == "tEXt" && std::ranges::equal(ByteView(copy.data).sub(p.range.lower, p.range.size())->span(), title);
                });
                EXPECT_TRUE(kept) << c.name << ": the title chunk is no longer byte for byte";
            }
        }
    }
}

// Each image comes close to a payload but misses one condition: the exact signature, its own
// channel, its start at the first pixel, or a coding that preserves low bits. A false match would
// show twice, as a risk and as a copy that differs from the input.
TEST(HiddenText, LookalikesAreNoPayloadAndTheirCopiesKeepTheImageData) {
    const Bytes text = nimbrel::test::bytesOf(parameters);
    struct Lookalike {
        std::string name;
        Kind kind;
        Raster raster;
        std::function<void(Raster&)> write;
    };
    const std::vector<Lookalike> cases = {
        {"nothing hidden", Kind::png, opaqueRaster(200, 200), [](Raster&) {}},
        {"another signature", Kind::png, opaqueRaster(200, 200),
         [](Raster& r) { hide(r, "stealth_pngtext", parameters); }},
        {"the alpha signature spelled in the colour samples", Kind::png, opaqueRaster(200, 200),
         [&](Raster& r) { hide(r, "stealth_rgbinfo", hiddenBits("stealth_pnginfo", text)); }},
        {"the signature one pixel late", Kind::png, opaqueRaster(200, 200),
         [&](Raster& r) {
             // One leading zero bit moves the whole payload down by a pixel, so a reader that
             // searched for the signature instead of expecting it at pixel 0 would wrongly find
             // it.
             std::vector<bool> bits{false};
             const auto rest = hiddenBits("stealth_pnginfo", text);
             bits.insert(bits.end(), rest.begin(), rest.end());
             hide(r, "stealth_pnginfo", bits);
         }},
        {"an RGB signature in lossy colour", Kind::lossyWebP, opaqueRaster(64, 64),
         [](Raster& r) { hide(r, "stealth_rgbinfo", parameters); }},
    };
    for (const Lookalike& c : cases) {
        Raster r = c.raster;
        c.write(r);
        // encode looks only at the kind, so the remaining fields can stay empty.
        const Bytes file = encode(Case{c.name, c.kind, {}, {}, {}, {}, {}}, r);
        const auto container = readContainer(file);
        ASSERT_TRUE(container) << c.name;
        for (const Part& p : container->parts) EXPECT_TRUE(p.risks.empty()) << c.name << ": " << p.name;
        const CleanCopy copy = clean(file, Policy::full);
        EXPECT_EQ(copy.report.method, "Original image bitstream") << c.name;
        // Even under the full policy the file comes back byte for byte, since there was nothing to
        // remove.
        EXPECT_EQ(copy.data, file) << c.name;
    }
}

TEST(HiddenText, ALengthPastTheLastPixelStillMarksAndErasesEveryPixel) {
    Raster r = opaqueRaster(40, 200);
    // The declared length is far beyond the 40 x 200 = 8,000 pixels, while the text really written
    // is five letters. The length must therefore be bounded by the image before it is used.
    hide(r, "stealth_pnginfo", hiddenBits("stealth_pnginfo", nimbrel::test::bytesOf("steps"), 0xFFFFFF00u));
    const Bytes file = nimbrel::test::pngOf(r);
    EXPECT_EQ(imageRisks(readContainer(file)->parts, "IDAT"), prompt);
    const CleanCopy copy = clean(file, Policy::rights);
    const Raster after = decodePNG(copy.data);
    // Column by column over the whole image, not just the pixels written: channel 3 is alpha, and
    // it must be fully opaque again.
    for (std::uint32_t x = 0; x < r.width; ++x)
        for (std::uint32_t y = 0; y < r.height; ++y) ASSERT_EQ(after.samples[after.at(x, y, 3)], 255);
}

TEST(HiddenText, DamagedImageDataBehindASignatureIsFoundButNeverCopied) {
    Raster r = opaqueRaster(600, 400);
    hide(r, "stealth_pnginfo", parameters);
    Bytes file = nimbrel::test::pngOf(r);
    // All image data in one chunk, cut short inside its last rows.
    Bytes data, damaged;
    const auto parts = readContainer(file)->parts;
    for (const Part& p : parts) {
        // Skips the 4-byte length and 4-byte type in front and the 4-byte checksum behind, so that
        // the pieces join into one compressed stream. The IHDR branch keeps the signature too, as
        // it copies from the file's first byte.
        if (p.name == "IDAT") data.insert(data.end(), file.begin() + p.range.lower + 8, file.begin() + p.range.upper - 4);
        else if (p.name == "IHDR") damaged.assign(file.begin(), file.begin() + p.range.upper);
    }
    // The signature's 15 letters take 120 bits, one a pixel, so they lie in the first 120 of 400
    // rows of column 0 and survive a cut near the end. The chunk built next gets its own length
    // and checksum, leaving the short stream as the only damage.
    data.resize(data.size() - 200);
    nimbrel::test::append(damaged, PngBuilder::chunk("IDAT", data));
    nimbrel::test::append(damaged, PngBuilder::iendChunk());
    EXPECT_EQ(imageRisks(readContainer(damaged)->parts, "IDAT"), prompt);
    // Finding needs just the leading rows, but a copy needs all pixels, so cleaning refuses the
    // file instead of writing an incomplete image.
    EXPECT_IMAGE_ERROR(clean(damaged, Policy::full), ImageError::invalid);
}

}  // namespace
