// Metadata of codec images: a Big TIFF's directories read through libtiff give what exiv2 gives
// for the same content in a classic TIFF, parts that cannot be read stay visible with every risk
// they may hide, and classic TIFF, Big TIFF and HEIF settle on one copyright by one rule.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <functional>
#include <set>
#include <string>

#include "FallbackFixtures.h"
#include "TiffBuilder.h"
#include "TiffFile.h"
#include "codec/CodecFallback.h"
#include "codec/ImageCodec.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

// A file that cannot be opened records a failure and yields empty properties, so the calling test
// goes on with failing comparisons instead of dereferencing null.
codec::ImageProperties propertiesOf(const Bytes& file) {
    auto source = codec::openSource(file);
    EXPECT_TRUE(source);
    return source ? source->properties(0) : codec::ImageProperties{};
}

// Photo metadata as a camera and an editor leave it: names, dates, exposure, serial numbers, a
// generator's name, a user comment and a position.
void mainTags(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_MAKE, "Canon");
    TIFFSetField(tif, TIFFTAG_MODEL, "Model 7");
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Adobe Firefly 2");
    TIFFSetField(tif, TIFFTAG_ARTIST, "Jane Photographer");
    TIFFSetField(tif, TIFFTAG_DATETIME, "2024:05:01 10:00:00");
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, "(c) Example Studio");
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
}

void exifTags(TIFF* tif) {
    TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 1.0 / 8);  // a value libtiff writes as an exact fraction
    TIFFSetField(tif, EXIFTAG_FNUMBER, 2.8);
    const std::uint16_t iso = 400;
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso);
    TIFFSetField(tif, EXIFTAG_EXIFVERSION, "0232");
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2024:05:01 10:00:00");
    TIFFSetField(tif, EXIFTAG_BODYSERIALNUMBER, "SN-0042-BODY");
    TIFFSetField(tif, EXIFTAG_LENSSERIALNUMBER, "SN-0042-LENS");
    static const char comment[] = "ASCII\0\0\0holiday";
    // The count is given by hand: 8 bytes of character code and the 7 of "holiday" make 15. sizeof
    // would add the closing NUL, and strlen would stop after 5.
    TIFFSetField(tif, EXIFTAG_USERCOMMENT, 15, comment);
}

void gpsTags(TIFF* tif) {
    const std::uint8_t version[4] = {2, 3, 0, 0};
    TIFFSetField(tif, GPSTAG_VERSIONID, version);
    TIFFSetField(tif, GPSTAG_LATITUDEREF, "N");
    TIFFSetField(tif, GPSTAG_LONGITUDEREF, "W");
    // The arrays are stored at the precision libtiff defines for them.
    const double latitude[3] = {51, 30, 12.34}, longitude[3] = {0, 7, 39.5};
    const float latitudeF[3] = {51, 30, 12.34f}, longitudeF[3] = {0, 7, 39.5f};
    // TIFFSetField takes the array through varargs and cannot check its element type. Floats read
    // as doubles would give wrong numbers and run past the array's 12 bytes, so the element size
    // libtiff reports picks the array.
    const bool wide = TIFFFieldSetGetSize(TIFFFieldWithTag(tif, GPSTAG_LATITUDE)) == 8;
    TIFFSetField(tif, GPSTAG_LATITUDE, wide ? static_cast<const void*>(latitude) : latitudeF);
    TIFFSetField(tif, GPSTAG_LONGITUDE, wide ? static_cast<const void*>(longitude) : longitudeF);
    TIFFSetField(tif, GPSTAG_ALTITUDE, 174.5);
}

TiffPixels smallPhoto(bool bigTiff) {
    TiffPixels px{.width = 4, .height = 3, .channels = 3, .bits = 8, .bigTiff = bigTiff};
    // 4 x 3 pixels of 3 channels need 36 samples; the largest, 35 * 7 = 245, still fits in 8 bits.
    for (int i = 0; i < 36; ++i) px.samples.push_back(static_cast<std::uint16_t>(i * 7));
    return px;
}

// Entries whose values are positions in the file, which differ between the two layouts.
const std::set<std::string> positions = {"StripOffsets", "ExifTag", "GPSTag"};

// Leaves out the position entries and keeps the order of the rest, so a comparison covers order
// too. A group enters the result with its first kept entry; one that holds nothing but positions
// vanishes instead of leaving an empty list.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> comparable(const codec::ImageProperties& p) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& [key, group] : p.groups)
        for (const auto& entry : group.entries)
            if (!positions.count(entry.first)) out[key].push_back(entry);
    return out;
}

// A tiny HEIF-family file (AV1, whose encoder leaves nothing behind for the leak checker) whose
// one Exif item is `tiff`.
Bytes heifWithExif(const Bytes& tiff) {
    // Encodes the pixels, attaches the Exif item to the resulting handle and then serialises the
    // context. The item has to be added before the write, or the collected bytes would lack it.
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_AV1, &encoder).code, heif_error_Ok);
    heif_encoder_set_logging_level(encoder, 0);
    heif_image* image = nullptr;
    heif_image_create(8, 8, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 8, 8, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // A row holds 8 * 3 = 24 bytes, but libheif may pad rows, so each one starts at y * stride.
    // The grey levels run from 0 to 16 * 7 = 112.
    for (int y = 0; y < 8; ++y) std::fill_n(plane + y * stride, 24, static_cast<std::uint8_t>(16 * y));
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, nullptr, &handle).code, heif_error_Ok);
    heif_context_add_exif_metadata(context, handle, tiff.data(), static_cast<int>(tiff.size()));
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The writer holds a plain function pointer, so the lambda captures nothing and reaches the
    // output through userdata. It appends, which gives the right result however many pieces the
    // data arrives in.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        auto* bytes = static_cast<Bytes*>(userdata);
        bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data),
                      static_cast<const std::uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    EXPECT_EQ(heif_context_write(context, &writer, &out).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

// A 1 x 1 grey image whose IFD0 also carries the given tags.
Bytes tinyTiff(bool bigTiff, const std::function<void(TiffBuilder&)>& tags) {
    // The pixel's position depends on the size of everything before it, so the file is built
    // twice. The position is a single fixed-size value and leaves the length unchanged: if the
    // first build gives 200 bytes, the second stores 200 and the byte appended afterwards lands at
    // offset 200. The tags callback runs in both passes and must add the same entries each time.
    auto build = [&](std::uint32_t pixelAt) {
        TiffBuilder t(false, bigTiff);
        t.raw(0, 256, TiffBuilder::longType, 1, 1);
        t.raw(0, 257, TiffBuilder::longType, 1, 1);
        t.entry(0, 258, TiffBuilder::shortType, 1, {8, 0});
        t.entry(0, 262, TiffBuilder::shortType, 1, {1, 0});
        t.raw(0, 273, TiffBuilder::longType, 1, pixelAt);
        t.raw(0, 279, TiffBuilder::longType, 1, 1);
        tags(t);
        return t.build();
    };
    Bytes file = build(0);
    file = build(static_cast<std::uint32_t>(file.size()));
    file.push_back(0x80);
    return file;
}

}  // namespace

TEST(BigTiffMetadata, ReadsLikeTheSameContentInAClassicTiff) {
    const TiffSubDirectories sub{exifTags, gpsTags};
    const Bytes classic = writeTiff(smallPhoto(false), mainTags, sub);
    const Bytes big = writeTiff(smallPhoto(true), mainTags, sub);
    const codec::ImageProperties c = propertiesOf(classic), b = propertiesOf(big);
    EXPECT_EQ(comparable(b), comparable(c));
    EXPECT_EQ(b.copyright, "(c) Example Studio");
    EXPECT_EQ(b.copyright, c.copyright);
    EXPECT_EQ(b.orientation, ORIENTATION_RIGHTTOP);

    const Snapshot s = auditFallback(big);
    EXPECT_EQ(names(s), names(auditFallback(classic)));
    EXPECT_EQ(names(s), (std::vector<std::string>{"Image 1" + dot + "{Exif}", "Image 1" + dot + "{GPS}",
                                                  "Image 1" + dot + "{TIFF}"}));
    EXPECT_EQ(find(s, "Image 1" + dot + "{Exif}")->risks, std::vector<Risk>{Risk::serial});
    EXPECT_EQ(find(s, "Image 1" + dot + "{GPS}")->risks, std::vector<Risk>{Risk::gps});
    EXPECT_EQ(find(s, "Image 1" + dot + "{TIFF}")->risks, std::vector<Risk>{Risk::prompt});

    // The copyright reaches the rebuilt TIFF under rights; nothing else does.
    const CleanCopy copy = rebuildTIFF(big, Policy::rights);
    // The copy is read again from its bytes, so this checks what was written and not just what the
    // report says. Orientation must survive as well.
    EXPECT_EQ(propertiesOf(copy.data).copyright, "(c) Example Studio");
    EXPECT_TRUE(copy.report.after.risks().empty());
    EXPECT_EQ(propertiesOf(copy.data).orientation, ORIENTATION_RIGHTTOP);
}

TEST(BigTiffMetadata, WhatCannotBeReadIsShownWithTheRisksItMayHide) {
    const std::vector<Risk> all = {Risk::provenance, Risk::prompt, Risk::gps, Risk::serial};
    struct Case {
        const char* what;
        std::function<void(TIFF*)> more;
        TiffSubDirectories sub;
        std::string block;
        std::vector<Risk> risks;
    };
    // Offset 3 lies inside the file header and 1 << 40 far beyond a file this small, so neither
    // pointer can lead to a directory. Such a directory might have held anything, hence all four
    // risks; for the maker note, provenance is not expected.
    const std::vector<Case> cases = {
        {"EXIF pointer into the header",
         [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t{3}); },
         {},
         "{Exif} (not read)",
         all},
        {"GPS pointer past the end",
         [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_GPSIFD, std::uint64_t{1} << 40); },
         {},
         "{GPS} (not read)",
         all},
        {"maker note",
         {},
         {[](TIFF* tif) {
              static const char note[] = "Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08 made with Stable Diffusion";
              // The note contains NUL bytes, so its length comes from sizeof, less one for the
              // literal's closing NUL; strlen would stop after "Nikon".
              TIFFSetField(tif, EXIFTAG_MAKERNOTE, static_cast<std::uint32_t>(sizeof note - 1), note);
          },
          {}},
         "{MakerNote} (not read)",
         {Risk::prompt, Risk::gps, Risk::serial}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot s = auditFallback(writeTiff(smallPhoto(true), c.more, c.sub));
        const Block* unread = find(s, "Image 1" + dot + c.block);
        ASSERT_NE(unread, nullptr);
        EXPECT_EQ(unread->risks, c.risks);
        EXPECT_EQ(unread->bytes, -1);
    }
}

TEST(CodecCopyright, ClassicTiffBigTiffAndHeifFollowTheExifReader) {
    constexpr std::uint16_t copyright = 0x8298;
    struct Case {
        const char* what;
        std::function<void(TiffBuilder&)> tags;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one notice, trimmed", [](TiffBuilder& t) { t.text(0, copyright, "  (c) Studio \t"); }, "(c) Studio"},
        {"stored as undefined bytes",
         [](TiffBuilder& t) { t.bytes(0, copyright, TiffBuilder::undefined, "(c) Bytes"); }, "(c) Bytes"},
        {"main and EXIF directory: the one read last",
         [](TiffBuilder& t) {
             t.text(0, copyright, "(c) Main");
             // The value subDirectory returns selects where the text goes. The EXIF directory is
             // read after the main one, so "(c) Exif" replaces "(c) Main".
             t.text(t.subDirectory(0, TiffBuilder::exifPointer), copyright, "(c) Exif");
         },
         "(c) Exif"},
        {"a blank notice read last leaves none",
         [](TiffBuilder& t) {
             t.text(0, copyright, "(c) Main");
             // Three spaces trim to nothing, and that blank result still displaces "(c) Main"
             // rather than letting it stand.
             t.text(t.subDirectory(0, TiffBuilder::exifPointer), copyright, "   ");
         },
         std::nullopt},
        {"no notice", [](TiffBuilder& t) { t.text(0, 0x010F, "Canon"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder exif;
        c.tags(exif);
        // readExif sets the standard that the three containers are held to. If it disagrees with
        // the table, comparing them means little, so ASSERT ends the whole test, later cases
        // included.
        ASSERT_EQ(readExif(exif.build()).copyright, c.expected);
        const std::vector<std::pair<const char*, Bytes>> files = {
            {"classic TIFF", tinyTiff(false, c.tags)},
            {"Big TIFF", tinyTiff(true, c.tags)},
            {"HEIF", heifWithExif(exif.build())},
        };
        for (const auto& [kind, file] : files) {
            EXPECT_EQ(propertiesOf(file).copyright, c.expected) << kind;
            // The rebuilt copy must settle on the same notice when read back. Where none is
            // expected, the rebuild must not bring one in, such as the "(c) Main" that a blank
            // notice displaced.
            const CleanCopy copy = rebuildTIFF(file, Policy::rights);
            EXPECT_EQ(propertiesOf(copy.data).copyright, c.expected) << kind;
        }
    }
}
