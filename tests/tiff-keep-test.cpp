// TIFF and Big TIFF cleaned in their own format: only the tags that describe each page's image
// are written again, the strips and tiles are the original's bytes, and the pixel comparison that
// proves a copy tells identical pixels from changed ones, across TIFF and HEIC.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "FallbackFixtures.h"
#include "ImageErrors.h"
#include "KeepFormat.h"
#include "TiffFile.h"
#include "codec/CodecFallback.h"
#include "codec/ImageCodec.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

// This number is absent from imageTags, so expectKept has to let it through by name, and does so
// for the first page under the rights policy alone.
constexpr std::uint16_t copyrightTag = 33432;
// libtiff has no definition for this number, so everything() registers one on the handle before
// setting a value.
constexpr std::uint32_t privateTag = 65000;
const std::string copyrightText = "(c) Example Studio";

// The tags that describe an image; nothing else may be in a kept page.
const std::set<std::uint16_t> imageTags = {254, 256, 257, 258, 259, 262, 266, 273, 274, 277, 278, 279,  280,
                                           281, 282, 283, 284, 292, 293, 296, 317, 318, 319, 320, 322,  323,
                                           324, 325, 332, 334, 338, 339, 347, 529, 530, 531, 532, 34675};

// Every kind of metadata a TIFF page carries beside its image: names, dates, serials, a
// generator's name, XMP, IPTC, Photoshop resources and a private maker-note-like block.
void everything(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_MAKE, "Canon");
    TIFFSetField(tif, TIFFTAG_MODEL, "Model 7");
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Adobe Firefly 2");
    TIFFSetField(tif, TIFFTAG_ARTIST, "Jane Photographer");
    TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "janes-laptop");
    TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "/home/jane/holiday.tif");
    TIFFSetField(tif, TIFFTAG_PAGENAME, "Holiday");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "prompt: a cat on a beach, seed 42");
    TIFFSetField(tif, TIFFTAG_DATETIME, "2024:05:01 10:00:00");
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, copyrightText.c_str());
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
    static const float white[2] = {0.3127f, 0.329f};
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
    static const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='51,30.0N'/>"
        "</rdf:RDF></x:xmpmeta>";
    // The tag takes a byte count ahead of the pointer; size() leaves out the string's terminating
    // null.
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
    // By-line "Jane" as one IPTC dataset, padded to whole 32-bit values.
    static const std::uint8_t iptc[12] = {0x1C, 0x02, 0x50, 0x00, 0x04, 'J', 'a', 'n', 'e', 0, 0, 0};
    // The count is in 32-bit values, not bytes: 12 bytes make 3. Passing 12 here would read past
    // the array.
    TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, 3u, iptc);
    static const std::uint8_t photoshop[12] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 0};
    // Unlike the IPTC tag above, this count is in bytes.
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, 12u, photoshop);
    // TIFF_VARIABLE2 with the pass-count flag set makes TIFFSetField expect a 32-bit count and
    // then a pointer, which is why the call below casts its size to std::uint32_t.
    static const TIFFFieldInfo note = {privateTag,
                                       TIFF_VARIABLE2,
                                       TIFF_VARIABLE2,
                                       TIFF_UNDEFINED,
                                       FIELD_CUSTOM,
                                       1,
                                       1,
                                       const_cast<char*>("CameraNote")};
    // The definition belongs to this handle and must be merged first, because TIFFSetField refuses
    // a tag it can't look up.
    TIFFMergeFieldInfo(tif, &note, 1);
    static const char serial[] = "SerialNumber=SN-0042-BODY";
    // sizeof counts the terminating null, so 26 bytes are stored for 25 characters.
    TIFFSetField(tif, privateTag, static_cast<std::uint32_t>(sizeof serial), serial);
}

void exifTags(TIFF* tif) {
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2024:05:01 10:00:00");
    TIFFSetField(tif, EXIFTAG_BODYSERIALNUMBER, "SN-0042-BODY");
    // The data has nulls inside it, so its length must come from sizeof: 18 bytes with the final
    // null, where strlen would stop after 5.
    static const char makerNote[] = "Nikon\0\x02\x10\0\0SN-0042";
    TIFFSetField(tif, EXIFTAG_MAKERNOTE, static_cast<std::uint32_t>(sizeof makerNote), makerNote);
}

void gpsTags(TIFF* tif) {
    const std::uint8_t version[4] = {2, 3, 0, 0};
    TIFFSetField(tif, GPSTAG_VERSIONID, version);
    TIFFSetField(tif, GPSTAG_LATITUDEREF, "N");
    const double latitude[3] = {51, 30, 12};
    const float latitudeF[3] = {51, 30, 12};
    // libtiff reads this array through an untyped variadic pointer, as doubles or floats depending
    // on how the field is defined. Asking for the element size picks the matching array; the wrong
    // one would be misread without any error.
    const bool wide = TIFFFieldSetGetSize(TIFFFieldWithTag(tif, GPSTAG_LATITUDE)) == 8;
    TIFFSetField(tif, GPSTAG_LATITUDE, wide ? static_cast<const void*>(latitude) : latitudeF);
}

// Fills an image with repeatable, scattered samples, so that moved, swapped or dropped ones show
// up in a comparison. At 8 bits the first three are 0, 243 and 230. Size, channels and bits must
// be set before the call, since they decide how many samples there are and their range.
std::vector<std::uint16_t> ramp(const TiffPixels& px) {
    std::vector<std::uint16_t> out;
    // The largest sample value: 255 for 8 bits, 65535 for 16. Samples are returned as 16-bit
    // values, so bits may not go above 16.
    const std::uint32_t top = (1u << px.bits) - 1;
    for (std::size_t i = 0; i < std::size_t(px.width) * px.height * px.channels; ++i)
        out.push_back(static_cast<std::uint16_t>((i * 2654435761u >> 7) % (top + 1)));
    return out;
}

// The tags of each page's directory, in order, read from the bytes.
std::vector<std::vector<std::uint16_t>> pageTags(const Bytes& b) {
    // A file starts with "MM" when big-endian and "II" when little-endian. Reads go through at(),
    // so a file that is too short throws instead of reading out of bounds.
    const bool be = b.at(0) == 'M';
    // The 16-bit version after the byte order mark is 42 for classic TIFF and 43 for Big TIFF; its
    // low byte is the second one in big-endian files and the first in little-endian ones.
    const bool big = b.at(be ? 3 : 2) == 43;
    // Reads an n-byte unsigned integer in the file's byte order: the bytes 01 00 give 256 when
    // big-endian and 1 when little-endian.
    const auto value = [&](std::uint64_t at, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = be ? v << 8 | b.at(at + i) : v | std::uint64_t(b.at(at + i)) << (8 * i);
        return v;
    };
    std::vector<std::vector<std::uint16_t>> pages;
    // Follows the chain of directories until an offset of zero. The limit of 100 pages ends the
    // loop if the chain leads back to itself. Sub-directories are not followed; only the tag
    // pointing to one is listed.
    for (std::uint64_t at = value(big ? 8 : 4, big ? 8 : 4); at != 0 && pages.size() < 100;) {
        const std::uint64_t count = value(at, big ? 8 : 2);
        // A classic directory has a 2-byte entry count and 12-byte entries; Big TIFF has 8 and 20.
        const std::uint64_t first = at + (big ? 8 : 2), entry = big ? 20 : 12;
        auto& tags = pages.emplace_back();
        for (std::uint64_t k = 0; k < count; ++k)
            tags.push_back(static_cast<std::uint16_t>(value(first + k * entry, 2)));
        // The next directory's offset follows the last entry. A classic directory at 8 with 10
        // entries has its first entry at 10 and this offset at 130.
        at = value(first + count * entry, big ? 8 : 4);
    }
    return pages;
}

// Each page's compression and its strips or tiles as stored.
struct RawPage {
    std::uint16_t compression = 0;
    std::vector<Bytes> units;
    // Pages are equal when the compression, the number of units and each unit's bytes all match,
    // in order.
    bool operator==(const RawPage&) const = default;
};

std::vector<RawPage> rawPages(const Bytes& bytes) {
    quietLibtiff();
    // TIFFOpen takes a path, so the bytes have to be on disk first.
    ScratchFile file;
    file.write(bytes);
    std::vector<RawPage> pages;
    // The "c" turns off strip chopping. Without it libtiff may present one large uncompressed
    // strip as several smaller ones, which are not the units the file stores.
    TIFF* tif = TIFFOpen(file.path().c_str(), "rc");
    EXPECT_NE(tif, nullptr);
    // A file that can't be opened gives an empty list. Two such lists would compare equal, so the
    // expectation above is what makes the test fail.
    if (!tif) return pages;
    // TIFFOpen has already read the first directory, so the body runs once before moving on.
    do {
        RawPage& page = pages.emplace_back();
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
        const bool tiled = TIFFIsTiled(tif) != 0;
        // Both counts include every plane when the planes are separate, so one index reaches them
        // all.
        const std::uint32_t units = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (std::uint32_t u = 0; u < units; ++u) {
            Bytes unit(TIFFGetStrileByteCount(tif, u));
            const tmsize_t size = static_cast<tmsize_t>(unit.size());
            // Raw reads return the stored bytes without decoding them. A failed or short read
            // returns something other than the size and is recorded as a failure.
            EXPECT_EQ(tiled ? TIFFReadRawTile(tif, u, unit.data(), size) : TIFFReadRawStrip(tif, u, unit.data(), size),
                      size);
            page.units.push_back(std::move(unit));
        }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

std::optional<std::string> copyrightOf(const Bytes& file) {
    auto source = codec::openSource(file);
    EXPECT_TRUE(source);
    return source ? source->properties(0).copyright : std::nullopt;
}

// The checks every kept copy passes: every image tag and no other (but the copyright on the
// first page under `rights`), the same strips or tiles, the same pixels, the same byte order and
// kind of TIFF, and no risk left for the inspection to find.
void expectKept(const Bytes& file, const Bytes& copy, Policy policy) {
    // Four bytes cover the byte order mark and the version, which tells classic from Big TIFF.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 4, copy.begin()));
    const auto before = pageTags(file), after = pageTags(copy);
    // Stops here on a mismatch, since the loop below indexes both lists by the same page number.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t page = 0; page < after.size(); ++page) {
        std::set<std::uint16_t> described;
        for (const std::uint16_t tag : before[page])
            if (imageTags.count(tag)) described.insert(tag);
        std::set<std::uint16_t> kept;
        for (const std::uint16_t tag : after[page]) {
            const bool notice = tag == copyrightTag && page == 0 && policy == Policy::rights;
            if (!notice) kept.insert(tag);
        }
        EXPECT_EQ(kept, described) << "page " << page;
    }
    // Equal stored bytes rule out re-encoding, but not a wrong tag that changes how they decode,
    // such as a predictor or colour map. The pixel comparison below covers that.
    EXPECT_EQ(rawPages(copy), rawPages(file));
    EXPECT_EQ(pixelsDiffer(file, copy), std::nullopt);
    EXPECT_TRUE(auditFallback(copy).risks().empty());
}

// Sets one SHORT or LONG value of the first directory of a classic little-endian TIFF.
void patchFirstPage(Bytes& b, std::uint16_t tag, std::uint32_t value) {
    // The top byte is widened before the shift so that it can't reach the sign bit of an int.
    const std::uint32_t at = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
    const int count = b[at] | b[at + 1] << 8;
    for (int k = 0; k < count; ++k) {
        // An entry is a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value. The value is
        // held in place only if it fits there, so this suits tags with a single value; for a
        // longer array the bytes at e + 8 are a file offset.
        const std::size_t e = at + 2 + 12 * k;
        if ((b[e] | b[e + 1] << 8) != tag) continue;
        // Type 3 is SHORT, whose value fills the first two of the four bytes. 34712 is written as
        // 98 87 in hex, and higher bits are dropped.
        const bool shortType = b[e + 2] == 3;
        for (int i = 0; i < (shortType ? 2 : 4); ++i) b[e + 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

}  // namespace

TEST(TiffKeep, KeepsOnlyImageTagsAndTheStoredStrips) {
    struct Case {
        const char* what;
        TiffPixels px;
        std::function<void(TIFF*)> more;
    };
    // libtiff knows the predictor tag only after a compression that supports it is chosen, so this
    // must run after the compression is set.
    const auto predictor = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
    std::vector<std::uint16_t> red(256), green(256), blue(256);
    // Gives each colour its own curve, so mixed-up maps would change the pixels. The factor 257
    // stretches 0 to 255 over 0 to 65535. Each blue entry in the lower half is written twice and
    // keeps the odd step: blue[5] gets 2570 from 10, then 2827 from 11. The upper half of blue
    // stays zero.
    for (int i = 0; i < 256; ++i) red[i] = green[255 - i] = blue[i / 2] = static_cast<std::uint16_t>(i * 257);
    const std::vector<Case> cases = {
        {"Deflate with a predictor", {.channels = 3}, predictor},
        {"16-bit big-endian LZW with a predictor",
         {.channels = 4, .bits = 16, .bigEndian = true, .compression = COMPRESSION_LZW},
         predictor},
        {"uncompressed 16-bit big-endian grey", {.channels = 1, .bits = 16, .bigEndian = true, .compression = 1}, {}},
        {"separate planes", {.channels = 3, .bits = 16, .separatePlanes = true}, {}},
        {"tiles in separate planes",
         {.width = 20, .height = 18, .channels = 4, .separatePlanes = true, .tiled = true},
         {}},
        {"Big TIFF", {.width = 5, .height = 5, .channels = 2, .bits = 16, .bigTiff = true}, predictor},
        {"big-endian Big TIFF, PackBits",
         {.channels = 3, .bigEndian = true, .bigTiff = true, .compression = COMPRESSION_PACKBITS},
         {}},
        {"JPEG tiles with shared tables",
         {.width = 20, .height = 18, .channels = 3, .tiled = true, .compression = COMPRESSION_JPEG},
         [](TIFF* tif) {
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
             // Lets RGB samples be passed in while libtiff converts them to YCbCr. It is a setting
             // of the codec and is not written to the file.
             TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
         }},
        {"palette",
         {.width = 6, .height = 4, .channels = 1},
         [&](TIFF* tif) {
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
             TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
         }},
    };
    // Taken by value because the table is const and the samples are filled in below.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.px.samples = ramp(c.px);
        const Bytes file = writeTiff(c.px,
                                     [&](TIFF* tif) {
                                         everything(tif);
                                         // Cases without extra tags hold an empty function, which
                                         // would throw if called.
                                         if (c.more) c.more(tif);
                                     },
                                     {exifTags, gpsTags});
        // The original must show risks, or finding none in the copy would prove nothing.
        ASSERT_FALSE(auditFallback(file).risks().empty());
        if (c.px.compression == COMPRESSION_JPEG) {
            // The tiles rely on tables stored once in a tag of their own. Without that tag in the
            // original, this case wouldn't test that it is carried over.
            const auto tags = pageTags(file).at(0);
            ASSERT_NE(std::find(tags.begin(), tags.end(), TIFFTAG_JPEGTABLES), tags.end());
        }
        for (const Policy policy : Policy::allCases) {
            SCOPED_TRACE(std::string(policy.rawValue()));
            const Bytes copy = keepTIFF(file, policy);
            expectKept(file, copy, policy);
            EXPECT_EQ(copyrightOf(copy), policy == Policy::rights ? std::optional(copyrightText) : std::nullopt);
            // The public entry point must choose this same path and return the same bytes, not
            // fall back to a rebuilt image.
            const CleanCopy cleaned = clean(file, policy, CodecCopy::keepFormat);
            EXPECT_EQ(cleaned.report.copyMethod, CopyMethod::keptFormat);
            EXPECT_EQ(cleaned.data, copy);
        }
    }
}

TEST(TiffKeep, KeepsEveryPage) {
    // Two pages with their own Make, Model and XMP; a rebuilt TIFF holds one page only.
    const Bytes file = fixture("two-pages.tif");
    ASSERT_EQ(pageTags(file).size(), 2u);
    for (const Policy policy : {Policy::rights, Policy::full}) {
        const Bytes copy = keepTIFF(file, policy);
        expectKept(file, copy, policy);
        EXPECT_EQ(clean(file, policy, CodecCopy::keepFormat).report.copyMethod, CopyMethod::keptFormat);
    }
}

TEST(TiffKeep, SoundFilesItCannotCopyAndFaultyFiles) {
    TiffPixels px{.width = 4, .height = 2, .channels = 3, .compression = COMPRESSION_NONE};
    px.samples = ramp(px);
    const Bytes plain = writeTiff(px);
    // The unpatched file is copied correctly, so the failures below come from the patches alone.
    ASSERT_EQ(pixelsDiffer(plain, keepTIFF(plain, Policy::full)), std::nullopt);

    // Old-style JPEG keeps its tables outside the strips; JPEG 2000 has no codec in libtiff.
    for (const std::uint32_t compression : {6u, 34712u}) {
        SCOPED_TRACE(compression);
        Bytes file = plain;
        patchFirstPage(file, TIFFTAG_COMPRESSION, compression);
        // An intact file whose compression can't be carried over gets its own exception, apart
        // from the invalid error for damaged data.
        EXPECT_THROW(keepTIFF(file, Policy::full), FormatNotKept);
    }

    Bytes outside = plain;
    // Places the strip almost 4 GiB into the file, far beyond its end.
    patchFirstPage(outside, TIFFTAG_STRIPOFFSETS, 0xFFFFFF00u);
    EXPECT_IMAGE_ERROR(keepTIFF(outside, Policy::full), ImageError::invalid);
    // libtiff mends the length of an uncompressed strip that runs past the end; a compressed one stays.
    px.compression = COMPRESSION_ADOBE_DEFLATE;
    Bytes longer = writeTiff(px);
    // The strip starts after the header, so a length equal to the whole file must run past the
    // end.
    patchFirstPage(longer, TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(longer.size()));
    EXPECT_IMAGE_ERROR(keepTIFF(longer, Policy::full), ImageError::invalid);
    // Twelve bytes hold the 8-byte header but no complete directory.
    const Bytes truncated(plain.begin(), plain.begin() + 12);
    EXPECT_IMAGE_ERROR(keepTIFF(truncated, Policy::full), ImageError::invalid);
}

TEST(PixelsDiffer, TellsIdenticalPixelsFromChangedOnes) {
    TiffPixels px{.width = 20, .height = 18, .channels = 4, .bits = 16};
    px.samples = ramp(px);
    const Bytes original = writeTiff(px);

    // The same samples stored otherwise decode the same.
    for (TiffPixels other : {TiffPixels{.compression = COMPRESSION_LZW}, TiffPixels{.separatePlanes = true},
                             TiffPixels{.tiled = true, .bigEndian = true}, TiffPixels{.bigTiff = true}}) {
        // The variants above name only how they store the samples; the rest must match the
        // original, or a difference in size or kind would be reported instead.
        other.width = px.width, other.height = px.height, other.channels = 4, other.bits = 16;
        other.samples = px.samples;
        EXPECT_EQ(pixelsDiffer(original, writeTiff(other)), std::nullopt);
    }

    TiffPixels changed = px;
    // Flips the lowest bit of one sample, the smallest change there can be: row 7, pixel 3, second
    // channel, since 13 is 3 * 4 + 1.
    changed.samples[7 * 20 * 4 + 13] ^= 1;
    EXPECT_EQ(pixelsDiffer(original, writeTiff(changed)), "the copy's pixels differ from the original's");
    TiffPixels narrower = px;
    narrower.width = 19;
    narrower.samples.resize(std::size_t(19) * 18 * 4);
    EXPECT_EQ(pixelsDiffer(original, writeTiff(narrower)), "the copy's image size differs from the original's");
    TiffPixels shallower = px;
    shallower.bits = 8;
    // Keeps the high byte of each sample so that it fits in 8 bits.
    for (auto& s : shallower.samples) s >>= 8;
    EXPECT_EQ(pixelsDiffer(original, writeTiff(shallower)), "the copy's samples differ in kind from the original's");
    TiffPixels associated = px;
    // The sample values stay the same; only the meaning of the alpha channel changes, and that
    // alone must count as a difference.
    associated.alpha = EXTRASAMPLE_ASSOCALPHA;
    EXPECT_EQ(pixelsDiffer(original, writeTiff(associated)), "the copy's samples differ in kind from the original's");
    const Bytes broken(original.begin(), original.begin() + original.size() / 2);
    EXPECT_EQ(pixelsDiffer(original, broken), "the copy's pixels could not be decoded");
}

TEST(PixelsDiffer, ComparesHeicPixelsWithTheirTiffCopy) {
    const Bytes heic = fixture("meta.heic");
    EXPECT_EQ(pixelsDiffer(heic, heic), std::nullopt);
    const auto image = codec::openSource(heic)->decode(0);
    ASSERT_TRUE(image);
    // The loop below copies one byte per sample and the TIFF is built without naming an alpha
    // kind, so both conditions must hold for the copy to match.
    ASSERT_EQ(image->bitsPerSample, 8);
    ASSERT_FALSE(image->alphaAssociated);
    TiffPixels px{.width = static_cast<std::uint32_t>(image->width),
                  .height = static_cast<std::uint32_t>(image->height),
                  .channels = image->channels,
                  .icc = image->iccProfile};
    // Collects samples row by row with channels interleaved. Stepping by pixelBytes rather than by
    // channels skips any bytes a pixel holds beyond its channels.
    for (std::int64_t y = 0; y < image->height; ++y)
        for (std::int64_t x = 0; x < image->width; ++x)
            for (int c = 0; c < image->channels; ++c) px.samples.push_back(image->row(y)[x * image->pixelBytes + c]);
    EXPECT_EQ(pixelsDiffer(heic, writeTiff(px)), std::nullopt);
    px.samples[px.samples.size() / 2] ^= 0x10;
    EXPECT_EQ(pixelsDiffer(heic, writeTiff(px)), "the copy's pixels differ from the original's");
    // The same changed pixels with the arguments swapped, so that HEIC is also decoded as the
    // copy.
    EXPECT_EQ(pixelsDiffer(writeTiff(px), heic), "the copy's pixels differ from the original's");
}
