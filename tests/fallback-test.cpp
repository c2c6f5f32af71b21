#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "FallbackFixtures.h"
#include "ImageErrors.h"
#include "TiffBuilder.h"
#include "codec/CodecFallback.h"
#include "codec/ImageCodec.h"
#include "nimbrel/Thumbnail.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

// An uncompressed (or PackBits) strip TIFF made by hand; pixels are given in stored order.
struct TiffShape {
    std::uint32_t width = 4;
    std::uint32_t height = 3;
    int samples = 3;
    std::optional<std::uint16_t> orientation;
    bool bigEndian = false;
    std::optional<std::string> copyright;
    bool dngVersion = false;
    // When set, every row is this grey value, PackBits-coded and shared by all strips.
    std::optional<std::uint8_t> packedGrey;
    Bytes pixels;
};

Bytes packBitsRow(std::size_t length, std::uint8_t value) {
    Bytes out;
    while (length > 0) {
        const std::size_t run = std::min<std::size_t>(length, 128);
        out.push_back(static_cast<std::uint8_t>(257 - run));
        out.push_back(value);
        length -= run;
    }
    return out;
}

Bytes makeTiff(const TiffShape& shape) {
    const std::size_t rowBytes = std::size_t(shape.width) * static_cast<std::size_t>(shape.samples);
    const Bytes data = shape.packedGrey ? packBitsRow(rowBytes, *shape.packedGrey) : shape.pixels;
    const std::uint32_t strips = shape.packedGrey ? shape.height : 1;
    auto build = [&](std::uint32_t dataOffset) {
        TiffBuilder t(shape.bigEndian);
        auto shorts = [&](std::uint16_t tag, std::vector<std::uint16_t> values) {
            Bytes b;
            for (auto v : values) t.put16(b, v);
            t.entry(0, tag, TiffBuilder::shortType, static_cast<std::uint32_t>(values.size()), b);
        };
        auto longs = [&](std::uint16_t tag, std::uint32_t count, std::uint32_t value) {
            if (count == 1) return void(t.raw(0, tag, TiffBuilder::longType, 1, value));
            Bytes b;
            for (std::uint32_t i = 0; i < count; ++i) t.put32(b, value);
            t.entry(0, tag, TiffBuilder::longType, count, b);
        };
        longs(256, 1, shape.width);
        longs(257, 1, shape.height);
        shorts(258, std::vector<std::uint16_t>(static_cast<std::size_t>(shape.samples), 8));
        shorts(259, {static_cast<std::uint16_t>(shape.packedGrey ? 32773 : 1)});
        shorts(262, {2});
        longs(273, strips, dataOffset);
        if (shape.orientation) shorts(274, {*shape.orientation});
        shorts(277, {static_cast<std::uint16_t>(shape.samples)});
        longs(278, 1, shape.packedGrey ? 1 : shape.height);
        longs(279, strips, static_cast<std::uint32_t>(data.size()));
        shorts(284, {1});
        if (shape.samples == 4) shorts(338, {2});
        if (shape.copyright) t.text(0, 33432, *shape.copyright);
        if (shape.dngVersion) t.entry(0, 50706, TiffBuilder::byte, 4, {1, 4, 0, 0});
        return t.build();
    };
    Bytes file = build(0);
    file = build(static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Distinct colours, one per pixel, so any reordering shows.
Bytes distinctPixels(std::uint32_t width, std::uint32_t height, int samples) {
    Bytes px;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        px.push_back(static_cast<std::uint8_t>(10 + 20 * i));
        px.push_back(static_cast<std::uint8_t>(200 - 7 * i));
        px.push_back(static_cast<std::uint8_t>(i * i));
        if (samples == 4) px.push_back(255);
    }
    return px;
}

// The pixels of image 0 of a file as the codec decodes them, as packed RGB(A) rows.
Bytes decodedPixels(ByteSpan file, std::int64_t* width = nullptr, std::int64_t* height = nullptr) {
    auto source = codec::openSource(file);
    if (!source) return {};
    auto image = source->decode(0);
    if (!image) return {};
    if (width) *width = image->width;
    if (height) *height = image->height;
    Bytes out;
    for (std::int64_t y = 0; y < image->height; ++y)
        for (std::int64_t x = 0; x < image->width; ++x)
            for (int c = 0; c < image->channels; ++c) out.push_back(image->row(y)[x * image->pixelBytes + c]);
    return out;
}

}  // namespace

// --- Inspection -----------------------------------------------------------------------------

TEST(FallbackAudit, HeicGroupsInKeyOrderThenXmpView) {
    const Bytes file = fixture("meta.heic");
    const Snapshot s = auditFallback(file);
    EXPECT_EQ(names(s), (std::vector<std::string>{"Image 1" + dot + "{ExifAux}", "Image 1" + dot + "{Exif}",
                                                  "Image 1" + dot + "{GPS}", "Image 1" + dot + "{TIFF}",
                                                  "Image 1" + dot + "XMP view"}));
    for (const Block& b : s.blocks) EXPECT_EQ(b.bytes, -1) << b.name;
    // Maker-note serial, EXIF body and lens serials, GPS coordinates, and the XMP's own GPS text.
    EXPECT_EQ(find(s, "Image 1" + dot + "{ExifAux}")->risks, std::vector<Risk>{Risk::serial});
    EXPECT_EQ(find(s, "Image 1" + dot + "{Exif}")->risks, std::vector<Risk>{Risk::serial});
    EXPECT_EQ(find(s, "Image 1" + dot + "{GPS}")->risks, std::vector<Risk>{Risk::gps});
    EXPECT_TRUE(find(s, "Image 1" + dot + "{TIFF}")->risks.empty());
    EXPECT_EQ(find(s, "Image 1" + dot + "XMP view")->risks, std::vector<Risk>{Risk::gps});
    EXPECT_EQ(s, makeSnapshot(file, s.blocks));
    // The inspection entry hands codec files to the fallback unchanged.
    EXPECT_EQ(audit(file), s);
}

TEST(FallbackAudit, TiffAndAvifGroupsIncludeIptc) {
    for (const char* name : {"meta-le.tif", "meta-be-rot.tif"}) {
        const Snapshot s = auditFallback(fixture(name));
        EXPECT_EQ(names(s), (std::vector<std::string>{"Image 1" + dot + "{ExifAux}", "Image 1" + dot + "{Exif}",
                                                      "Image 1" + dot + "{GPS}", "Image 1" + dot + "{IPTC}",
                                                      "Image 1" + dot + "{TIFF}", "Image 1" + dot + "XMP view"}))
            << name;
        EXPECT_EQ(s.risks(), (std::vector<Risk>{Risk::gps, Risk::serial})) << name;
    }
    const Snapshot avif = auditFallback(fixture("meta.avif"));
    EXPECT_EQ(avif.blocks.size(), 5u);
    EXPECT_EQ(avif.risks(), (std::vector<Risk>{Risk::gps, Risk::serial}));
}

TEST(FallbackAudit, GpsGroupIsGpsWhateverItsText) {
    // GPSAltitude alone names no GPS keyword, yet the group is a location.
    const Snapshot s = auditFallback(fixture("gps-altitude.tif"));
    const Block* gps = find(s, "Image 1" + dot + "{GPS}");
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(gps->risks, std::vector<Risk>{Risk::gps});
}

TEST(FallbackAudit, EveryImageInOrder) {
    const Snapshot pages = auditFallback(fixture("two-pages.tif"));
    ASSERT_FALSE(pages.blocks.empty());
    EXPECT_EQ(pages.blocks.front().name, "Image 1" + dot + "{ExifAux}");
    EXPECT_EQ(pages.blocks.back().name, "Image 2" + dot + "{TIFF}");
    // The second page carries no EXIF of its own: the first page's groups are not repeated.
    EXPECT_EQ(find(pages, "Image 2" + dot + "{GPS}"), nullptr);

    const Snapshot heic = auditFallback(fixture("two-images.heic"));
    EXPECT_TRUE(heic.blocks.empty());  // no metadata items: two images, no groups, no XMP
}

// --- Refusals ----------------------------------------------------------------------------------

TEST(FallbackRefusal, OtherTypesAndDamageAreInvalid) {
    const Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0,    0, 0, 255, 255,
                       255, 0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3B};
    Bytes bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
    bmp.resize(58, 0);
    const Bytes tiff = fixture("meta-le.tif");
    const Bytes heic = fixture("meta.heic");
    const Bytes ftypOnly = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0};
    Bytes noItems = ftypOnly;  // a meta box with a handler and nothing else: no image at all
    for (std::uint8_t b : Bytes{0, 0, 0, 45, 'm', 'e', 't', 'a', 0,   0, 0, 0, 0, 0, 0, 33, 'h', 'd', 'l', 'r', 0, 0, 0,
                                0, 0, 0, 0,  0,   'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0,  0,   0,   0,   0,   0, 0})
        noItems.push_back(b);

    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"gif", gif},
        {"bmp", bmp},
        {"dng", makeTiff({.dngVersion = true, .pixels = distinctPixels(4, 3, 3)})},
        {"tiff header only", Bytes(tiff.begin(), tiff.begin() + 8)},
        {"tiff, first directory cut", Bytes(tiff.begin(), tiff.begin() + 20)},
        {"heic cut in the middle", Bytes(heic.begin(), heic.begin() + static_cast<long>(heic.size() / 2))},
        {"heif ftyp only", ftypOnly},
        {"heif without images", noItems},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(imageErrorOf([&] { auditFallback(bytes); }), ImageError::invalid) << name;
        for (Policy p : Policy::allCases)
            EXPECT_EQ(imageErrorOf([&] { rebuildTIFF(bytes, p); }), ImageError::invalid) << name;
    }
}

TEST(FallbackRefusal, PolicyBeforeFramesBeforePixels) {
    for (const char* name : {"two-pages.tif", "two-images.heic"}) {
        const Bytes file = fixture(name);
        EXPECT_EQ(imageErrorOf([&] { rebuildTIFF(file, Policy::ai); }), ImageError::fallbackPolicy) << name;
        EXPECT_EQ(imageErrorOf([&] { rebuildTIFF(file, Policy::rights); }), ImageError::fallbackFrames) << name;
        EXPECT_EQ(imageErrorOf([&] { rebuildTIFF(file, Policy::full); }), ImageError::fallbackFrames) << name;
    }
    const Bytes huge = makeTiff({.width = 100'000, .height = 100'000, .pixels = {0, 0, 0}});
    EXPECT_EQ(imageErrorOf([&] { rebuildTIFF(huge, Policy::ai); }), ImageError::fallbackPolicy);
    EXPECT_EQ(imageErrorOf([&] { rebuildTIFF(huge, Policy::full); }), ImageError::large);
    // Inspection reads no pixels, so the claim alone does not stop it.
    EXPECT_EQ(names(auditFallback(huge)), std::vector<std::string>{"Image 1" + dot + "{TIFF}"});
}

TEST(FallbackRefusal, PixelLimit) {
    EXPECT_TRUE(codec::withinPixelLimit(7000, 6000));
    EXPECT_FALSE(codec::withinPixelLimit(7001, 6000));
    EXPECT_FALSE(codec::withinPixelLimit(42'000'001, 1));
    EXPECT_TRUE(codec::withinPixelLimit(42'000'000, 1));
    EXPECT_FALSE(codec::withinPixelLimit(0, 5));
    EXPECT_FALSE(codec::withinPixelLimit(std::nullopt, 5));

    EXPECT_EQ(
        imageErrorOf([&] { rebuildTIFF(makeTiff({.width = 7001, .height = 6000, .packedGrey = 90}), Policy::full); }),
        ImageError::large);
    EXPECT_EQ(imageErrorOf(
                  [&] { rebuildTIFF(makeTiff({.width = 42'000'001, .height = 1, .packedGrey = 90}), Policy::full); }),
              ImageError::large);
    // Exactly 42,000,000 pixels are cleaned.
    const CleanCopy copy = rebuildTIFF(makeTiff({.width = 7000, .height = 6000, .packedGrey = 90}), Policy::full);
    EXPECT_EQ(copy.report.after.bytes, static_cast<std::int64_t>(copy.data.size()));
    auto source = codec::openSource(copy.data);
    ASSERT_TRUE(source);
    const auto p = source->properties(0);
    EXPECT_EQ(p.pixelWidth, 7000);
    EXPECT_EQ(p.pixelHeight, 6000);
}

TEST(FallbackRefusal, DamagedBytesNeverCrash) {
    // Every prefix and a sweep of flipped bytes: an ImageError or a result, nothing else.
    for (const char* name : {"meta-le.tif", "meta-be-rot.tif", "meta.heic", "meta.avif"}) {
        const Bytes file = fixture(name);
        for (std::size_t length = 0; length < file.size(); length += 13) {
            const Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
            EXPECT_NO_THROW(imageErrorOf([&] { auditFallback(cut); })) << name << " " << length;
            EXPECT_NO_THROW(imageErrorOf([&] { rebuildTIFF(cut, Policy::full); })) << name << " " << length;
        }
        for (std::size_t at = 0; at < file.size(); at += 7) {
            Bytes bad = file;
            bad[at] ^= 0xA5;
            EXPECT_NO_THROW(imageErrorOf([&] { rebuildTIFF(bad, Policy::rights); })) << name << " " << at;
            EXPECT_NO_THROW(heifThumbnail(bad, 32)) << name << " " << at;
        }
    }
}

// --- Cleaning ---------------------------------------------------------------------------------

TEST(FallbackClean, RebuiltTiffKeepsOnlyOrientationAndRights) {
    struct Case {
        const char* file;
        const char* format;
        std::optional<std::int64_t> orientation;
    };
    for (const Case& c :
         {Case{"meta-le.tif", "public.tiff", 1}, Case{"meta-be-rot.tif", "public.tiff", 6},
          Case{"meta.heic", "public.heic", std::nullopt}, Case{"meta.avif", "public.avif", std::nullopt}}) {
        const Bytes file = fixture(c.file);
        for (Policy policy : {Policy::rights, Policy::full}) {
            SCOPED_TRACE(std::string(c.file) + " " + std::string(policy.rawValue()));
            const CleanCopy copy = rebuildTIFF(file, policy);
            EXPECT_EQ(copy.fileExtension, "tiff");
            EXPECT_EQ(copy.report.format, c.format);
            EXPECT_EQ(copy.report.method, "ImageIO rebuilt TIFF");
            EXPECT_EQ(copy.report.copyMethod, CopyMethod::rebuiltTIFF);
            EXPECT_EQ(copy.report.policy, policy);
            EXPECT_EQ(copy.report.before, auditFallback(file));
            EXPECT_EQ(copy.report.after, auditFallback(copy.data));
            EXPECT_TRUE(copy.report.after.risks().empty());
            EXPECT_EQ(names(copy.report.after), std::vector<std::string>{"Image 1" + dot + "{TIFF}"});

            auto out = codec::openSource(copy.data);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->typeIdentifier(), "public.tiff");
            EXPECT_EQ(out->count(), 1);
            const auto p = out->properties(0);
            EXPECT_EQ(p.orientation, c.orientation);
            EXPECT_EQ(out->xmp(0), std::nullopt);
            EXPECT_EQ(p.groups.size(), 1u);
            if (policy == Policy::rights) EXPECT_EQ(p.copyright, "\u00A9 Example Studio");
            else EXPECT_EQ(p.copyright, std::nullopt);
            // The clean copy goes through the fallback again like any input.
            EXPECT_EQ(audit(copy.data), copy.report.after);
        }
    }
}

TEST(FallbackClean, CopyrightOnlyWhenRightsTextAcceptsIt) {
    const Bytes px = distinctPixels(4, 3, 3);
    auto copyrightOf = [&](std::optional<std::string> text, Policy policy) {
        const CleanCopy copy = rebuildTIFF(makeTiff({.copyright = text, .pixels = px}), policy);
        return codec::openSource(copy.data)->properties(0).copyright;
    };
    EXPECT_EQ(copyrightOf("  (c) Studio \t", Policy::rights), "(c) Studio");
    EXPECT_EQ(copyrightOf("   ", Policy::rights), std::nullopt);
    EXPECT_EQ(copyrightOf(std::nullopt, Policy::rights), std::nullopt);
    EXPECT_EQ(copyrightOf("(c) Studio", Policy::full), std::nullopt);
}

TEST(FallbackClean, TiffOrientationTravelsWithStoredPixels) {
    // A viewer applies the tag to the stored pixels: both must come through unchanged.
    for (bool big : {false, true}) {
        for (int samples : {3, 4}) {
            for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::to_string(orientation) + (big ? " MM " : " II ") + std::to_string(samples));
                const Bytes px = distinctPixels(4, 3, samples);
                const CleanCopy copy = rebuildTIFF(
                    makeTiff({.samples = samples, .orientation = orientation, .bigEndian = big, .pixels = px}),
                    Policy::full);
                auto out = codec::openSource(copy.data);
                ASSERT_TRUE(out);
                EXPECT_EQ(out->properties(0).orientation, orientation);
                std::int64_t w = 0, h = 0;
                EXPECT_EQ(decodedPixels(copy.data, &w, &h), px);
                EXPECT_EQ(w, 4);
                EXPECT_EQ(h, 3);
            }
        }
    }
}

namespace {

// The colour at the centre of each quadrant of a decoded RGB(A) image: TL, TR, BL, BR.
std::array<std::array<int, 3>, 4> quadrants(ByteSpan file, std::int64_t& w, std::int64_t& h) {
    auto source = codec::openSource(file);
    auto image = source ? source->decode(0) : std::nullopt;
    std::array<std::array<int, 3>, 4> q{};
    if (!image) return q;
    w = image->width;
    h = image->height;
    for (int i = 0; i < 4; ++i) {
        const std::int64_t x = (i % 2 ? 3 : 1) * w / 4, y = (i / 2 ? 3 : 1) * h / 4;
        for (int c = 0; c < 3; ++c)
            q[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = image->row(y)[x * image->pixelBytes + c];
    }
    return q;
}

enum Colour { red, green, blue, white };

bool near(const std::array<int, 3>& rgb, Colour colour) {
    static constexpr int ref[4][3] = {{220, 20, 20}, {20, 200, 20}, {20, 20, 220}, {240, 240, 240}};
    for (int c = 0; c < 3; ++c)
        if (std::abs(rgb[static_cast<std::size_t>(c)] - ref[colour][c]) > 40) return false;
    return true;
}

}  // namespace

TEST(FallbackClean, HeifTransformsAreAppliedToThePixels) {
    // Stored quadrants are red, green / blue, white; each file asks for a different display.
    struct Case {
        const char* file;
        std::int64_t width, height;
        std::array<Colour, 4> shown;
    };
    for (const Case& c :
         {Case{"meta.heic", 64, 32, {red, green, blue, white}}, Case{"mirror.heic", 64, 32, {green, red, white, blue}},
          Case{"rot90.heic", 32, 64, {blue, red, white, green}},
          Case{"transpose.heic", 32, 64, {red, blue, green, white}}}) {
        SCOPED_TRACE(c.file);
        const CleanCopy copy = rebuildTIFF(fixture(c.file), Policy::full);
        auto out = codec::openSource(copy.data);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->properties(0).orientation, std::nullopt);
        std::int64_t w = 0, h = 0;
        const auto q = quadrants(copy.data, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(near(q[i], c.shown[i])) << "quadrant " << i;

        const auto thumb = heifThumbnail(fixture(c.file), 16);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(std::max(thumb->width, thumb->height), 16);
        EXPECT_EQ(thumb->width * 2 == thumb->height, c.height == 64);
        const auto at = [&](std::int64_t x, std::int64_t y) {
            const auto* p = thumb->rgba.data() + (y * thumb->width + x) * 4;
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        EXPECT_TRUE(near(at(thumb->width / 4, thumb->height / 4), c.shown[0]));
        EXPECT_TRUE(near(at(3 * thumb->width / 4, 3 * thumb->height / 4), c.shown[3]));
    }
}

TEST(HeifThumbnail, OnlyHeifFamilyWithinBudget) {
    const auto small = heifThumbnail(fixture("meta.avif"), 1100);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 64);  // never scaled up
    EXPECT_EQ(small->height, 32);
    EXPECT_EQ(small->rgba.size(), 64u * 32u * 4u);
    EXPECT_FALSE(heifThumbnail(fixture("meta-le.tif"), 100));
    EXPECT_FALSE(heifThumbnail(Bytes{1, 2, 3}, 100));
    EXPECT_FALSE(heifThumbnail(fixture("meta.heic"), 0));
    // A HEIC whose image claims 7000 x 6001 pixels is never decoded.
    Bytes big = fixture("meta.heic");
    for (std::size_t i = 0; i + 16 <= big.size(); ++i) {
        if (big[i] == 'i' && big[i + 1] == 's' && big[i + 2] == 'p' && big[i + 3] == 'e') {
            const std::uint8_t dims[8] = {0, 0, 0x1B, 0x58, 0, 0, 0x17, 0x71};
            std::copy(std::begin(dims), std::end(dims), big.begin() + static_cast<long>(i + 8));
        }
    }
    EXPECT_FALSE(heifThumbnail(big, 100));
    EXPECT_EQ(imageErrorOf([&] { rebuildTIFF(big, Policy::full); }), ImageError::large);
    EXPECT_EQ(auditFallback(big).blocks.size(), 5u);
}

TEST(FallbackConcurrency, CallsOnManyThreadsAgree) {
    // Concurrent calls share exiv2's XMP toolkit and the libraries' process-wide state.
    const std::vector<Bytes> files = {fixture("meta-le.tif"), fixture("meta.heic"), fixture("meta.avif"),
                                      fixture("meta-be-rot.tif")};
    std::vector<CleanCopy> expected;
    for (const Bytes& f : files) expected.push_back(rebuildTIFF(f, Policy::rights));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                const auto i = static_cast<std::size_t>((t + round) % 4);
                if (rebuildTIFF(files[i], Policy::rights) != expected[i]) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
