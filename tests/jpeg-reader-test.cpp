#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "Bytes.h"
#include "ImageErrors.h"
#include "JpegBuilder.h"
#include "Limits.h"
#include "Parts.h"
#include "TiffBuilder.h"
#include "analysis/CameraSegments.h"
#include "containers/Containers.h"
#include "containers/JpegExtendedXmp.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;
using JB = JpegBuilder;

namespace {

// Reads the file and checks that its parts tile it.
std::vector<Part> read(const Bytes& file) {
    // Asks for the tiling on each call, so a test that looks at one segment still notices bytes
    // lost or counted twice elsewhere.
    auto parts = readJPEGParts(file);
    expectTiling(parts, static_cast<std::int64_t>(file.size()));
    return parts;
}

// EXIF with a GPS directory in IFD0, a body serial number in the EXIF directory and a copyright.
Bytes exifTiff(std::string_view copyright) {
    TiffBuilder t(true);
    const auto exif = t.subDirectory(0, TiffBuilder::exifPointer);
    t.text(exif, 0xA431, "SN123");
    t.gps(0).text(0, 0x8298, copyright);
    return t.build();
}

std::string rightsPacket(std::string_view rights, std::string_view extra = "") {
    std::string s = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description>";
    s.append("<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">").append(rights);
    s.append("</rdf:li></rdf:Alt></dc:rights>").append(extra);
    s.append("</rdf:Description></rdf:RDF></x:xmpmeta>");
    return s;
}

// The first (or a later) FLIR APP1 segment: an FFF header, a directory of one record (CameraInfo,
// unless `type` says another) and that record, with `value` at byte `field` of it.
Bytes flirPayload(std::string_view value, bool bigEndian, std::int64_t field = 260, std::uint8_t chunk = 0,
                  std::uint32_t recordBytes = 1024, std::uint16_t type = 0x20) {
    // The byte order applies to the numbers of the header and directory; the value is copied as it
    // stands, which lets a little-endian position sit behind a big-endian directory.
    const auto put = [&](Bytes& out, std::uint64_t v, int n) { bigEndian ? putBE(out, v, n) : putLE(out, v, n); };
    // The segment header is 8 bytes: the 6-byte name, this chunk's number and one more byte.
    // Offsets inside the thermal data therefore lie 8 further on in the payload. The length is
    // passed explicitly because the name contains a zero byte.
    Bytes p = bytesOf(std::string_view("FLIR\0\x01", 6));
    p.push_back(chunk);
    p.push_back(0);
    Bytes fff = bytesOf(std::string_view("FFF\0", 4));
    // The numbers start at byte 20 and fill 12 bytes. Padding to 64 then puts the directory just
    // where its offset field says.
    fff.resize(20, 0);
    put(fff, 100, 4);  // version
    put(fff, 64, 4);   // directory offset
    put(fff, 1, 4);    // entries
    fff.resize(64, 0);
    // One directory entry of 20 bytes: record type, three further numbers, the record's offset 96
    // and its length. A length other than 1024 changes only this claim, not the bytes that follow,
    // which is how a record running past the segment is made.
    for (const auto& [v, n] : std::vector<std::pair<std::uint64_t, int>>{{type, 2}, {1, 2}, {100, 4}, {1, 4}, {96, 4},
                                                                        {recordBytes, 4}})
        put(fff, v, n);
    fff.resize(96, 0);
    // The record is 1024 bytes long whatever the entry declares, so field plus the value's length
    // must not exceed 1024. The zeros around the value also end its text.
    Bytes record(1024, 0);
    std::copy(value.begin(), value.end(), record.begin() + field);
    append(fff, record);
    append(p, fff);
    return p;
}

// A FLIR GPSInfo record's first 32 bytes, little-endian.
std::string flirGPS(std::uint32_t valid, double latitude, double longitude) {
    // The flag fills bytes 0 to 3, and padding to 0x10 puts latitude at 16 and longitude at 24, so
    // the last double ends at byte 32. A record declared as 31 bytes is thus one short.
    Bytes r;
    putLE(r, valid, 4);
    r.resize(0x10, 0);
    putLE(r, std::bit_cast<std::uint64_t>(latitude), 8);
    putLE(r, std::bit_cast<std::uint64_t>(longitude), 8);
    return std::string(r.begin(), r.end());
}

// Two ids of 32 hexadecimal digits, the length the extended XMP header reserves for one.
constexpr std::string_view idA = "0123456789ABCDEF0123456789ABCDEF";
constexpr std::string_view idB = "FEDCBA9876543210FEDCBA9876543210";

}  // namespace

// --- Structure ----------------------------------------------------------------------------------

TEST(JpegReader, BaselineFileListsEverySegment) {
    const Bytes file = JB().jfif().image().build();
    const auto parts = read(file);
    EXPECT_EQ(names(parts),
              (std::vector<std::string>{"SOI", "APP0", "FFDB", "FFC0", "FFC4", "FFC4", "FFDA", "Scan data", "EOI"}));
    for (const Part& p : parts) {
        EXPECT_EQ(p.role, Role::image) << p.name;
        EXPECT_TRUE(p.risks.empty());
        EXPECT_FALSE(p.copyright || p.technical || p.group) << p.name;
    }
    EXPECT_EQ(parts[0].range, (ByteRange{0, 2}));
    // The segment starts after the 2 bytes of SOI and holds a 2-byte marker and a declared length
    // of 16, which counts its own two bytes.
    EXPECT_EQ(parts[1].range, (ByteRange{2, 2 + 2 + 16}));
    EXPECT_EQ(parts[7].range.size(), 1);  // the one byte of scan data
    EXPECT_EQ(parts[8].range.size(), 2);
}

TEST(JpegReader, FillBytesBelongToTheFollowingSegment) {
    // Fill bytes, extra FF bytes before a marker, stand at three points: before a segment with a
    // length, before a bare marker and between scan data and EOI. The tiling has to give each of
    // them to some part.
    const Bytes file = join({JB::soi(),
                             JB::dqtSegment(),
                             {0xFF, 0xFF},
                             JB::sofSegment(),
                             {0xFF},
                             JB::marker(0x01),
                             JB::dhtSegment(0),
                             JB::dhtSegment(1),
                             JB::sosSegment(),
                             JB::scanData(),
                             {0xFF, 0xFF},
                             JB::eoi()});
    const auto parts = read(file);
    EXPECT_EQ(names(parts),
              (std::vector<std::string>{"SOI", "FFDB", "FFC0", "TEM", "FFC4", "FFC4", "FFDA", "Scan data", "EOI"}));
    // SOI and the table take 2 + 69 = 71 bytes, so this part runs from 71 to 86: two fill bytes
    // and a 13-byte segment.
    EXPECT_EQ(parts[2].range, (ByteRange{2 + 69, 2 + 69 + 2 + 13}));  // starts at the first fill byte
    EXPECT_EQ(parts[3].range.size(), 3);
    // Two fill bytes and the 2-byte marker. Counted as scan data instead, they would make the part
    // before it two bytes longer.
    EXPECT_EQ(parts[8].range.size(), 4);
}

TEST(JpegReader, StuffingAndRestartMarkersStayInsideScanData) {
    // After FF, a 00 is a stuffed data byte and D0 to D7 are restart markers; neither ends the
    // scan. The list also puts a fill byte before each kind, as in FF FF 00 and FF FF D3, where
    // the second FF must be tested again with the byte after it.
    const Bytes data = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0x00, 0xFF, 0xD7, 0xFF, 0xFF, 0xD3, 0x78};
    // There is no frame header or table here: listing the parts does not depend on them.
    const Bytes file = join({JB::soi(), JB::sosSegment(), data, JB::eoi()});
    const auto parts = read(file);
    ASSERT_EQ(names(parts), (std::vector<std::string>{"SOI", "FFDA", "Scan data", "EOI"}));
    EXPECT_EQ(parts[2].range.size(), static_cast<std::int64_t>(data.size()));
}

TEST(JpegReader, ProgressiveScansAndEmptyScanData) {
    // Tables stand between scans, so after each scan the reader must go back to reading segments
    // and may not look just for EOI.
    const Bytes file = join({JB::soi(),
                             JB::sofSegment(8, 8, 0xC2),
                             JB::dhtSegment(0),
                             JB::sosSegment(),
                             {0x01, 0x02},
                             JB::dhtSegment(1),
                             JB::sosSegment(),
                             JB::sosSegment(),
                             {0x03},
                             JB::eoi()});
    const auto parts = read(file);
    EXPECT_EQ(names(parts), (std::vector<std::string>{"SOI", "FFC2", "FFC4", "FFDA", "Scan data", "FFC4", "FFDA",
                                                      "Scan data", "FFDA", "Scan data", "EOI"}));
    EXPECT_EQ(parts[4].range.size(), 2);
    // Scan data is listed even when it has no bytes, so each SOS is followed by its own part and
    // the indexes stay predictable.
    EXPECT_EQ(parts[7].range.size(), 0);  // SOS directly followed by a marker
    EXPECT_EQ(parts[9].range.size(), 1);
}

// The exact reason matters, since several faults would refuse the file anyway. Lengths 0 and 1 are
// impossible because the field counts its own 2 bytes; a length of 16 with 2 payload bytes left
// must be caught before reading on. Restart markers are legal in scan data but refused between
// segments.
TEST(JpegReader, StructuralFaultsAreInvalid) {
    const Bytes ok = JB::minimalJpeg();
    // Drops the 2-byte EOI, leaving scan data that runs to the end of whatever follows.
    const Bytes noEoi(ok.begin(), ok.end() - 2);
    // Most cases put valid image data behind the fault, so that only the fault can be the cause of
    // the refusal.
    const Bytes tail = JB::imageTail();

    // Whatever follows, a fault in the primary image refuses the file.
    const std::vector<std::tuple<const char*, Bytes, const char*>> cases = {
        {"only SOI", JB::soi(), "JPEG ends before EOI"},
        {"no EOI (scan data runs to the end)", noEoi, "JPEG ends before EOI"},
        // The scan data runs on to the second image's SOI.
        {"no EOI, a whole image later", join({noEoi, ok}), "JPEG RST or SOI marker outside scan data"},
        {"EOI before any SOS", join({JB::soi(), JB::dqtSegment(), JB::eoi()}), "JPEG EOI before any scan"},
        {"EOI before any SOS, an image after it", join({JB::soi(), JB::dqtSegment(), JB::eoi(), ok}),
         "JPEG EOI before any scan"},
        {"no FF where a marker is due", join({JB::soi(), {0x00}, tail}), "JPEG segment starts without a marker"},
        {"garbage before the first scan, an image after it", join({JB::soi(), {'j', 'u', 'n', 'k'}, tail, ok}),
         "JPEG segment starts without a marker"},
        {"file ends in fill bytes", join({JB::soi(), {0xFF, 0xFF, 0xFF}}), "JPEG ends in fill bytes"},
        {"marker code 00", join({JB::soi(), {0xFF, 0x00}, tail}), "JPEG marker code 00 outside scan data"},
        {"stray restart marker", join({JB::soi(), {0xFF, 0xD0}, tail}), "JPEG RST or SOI marker outside scan data"},
        {"second SOI", join({JB::soi(), JB::soi(), tail}), "JPEG RST or SOI marker outside scan data"},
        {"length 1", join({JB::soi(), {0xFF, 0xFE, 0x00, 0x01}, tail}), "JPEG segment length below 2"},
        {"length 0", join({JB::soi(), {0xFF, 0xDB, 0x00, 0x00}, tail}), "JPEG segment length below 2"},
        {"length field cut off", join({JB::soi(), {0xFF, 0xDB, 0x00}}), "JPEG segment length cut off"},
        {"segment runs past the end", join({JB::soi(), {0xFF, 0xFE, 0x00, 0x10, 'a', 'b'}}),
         "JPEG segment runs past the file"},
        {"entropy data ends in FF", join({JB::soi(), JB::sosSegment(), {0x12, 0xFF}}),
         "JPEG scan data ends in fill bytes"},
        {"entropy data ends in FF FF", join({JB::soi(), JB::sosSegment(), {0x12, 0xFF, 0xFF}}),
         "JPEG scan data ends in fill bytes"},
        {"scan data without EOI", join({JB::soi(), JB::sosSegment(), {0x12, 0xFF, 0x00}}), "JPEG ends before EOI"},
    };
    for (const auto& [what, file, reason] : cases) EXPECT_REFUSED(readJPEGParts(file), reason) << what;
}

TEST(JpegReader, PartLimitCountsPartsBeforeEachMarker) {
    // SOI, n empty DQT segments, SOS, its scan data, then EOI is due with 1 + n + 2 parts listed.
    auto file = [](std::int64_t n) {
        // Each empty table segment is 4 bytes, a marker and the minimum length 2, so a file with
        // very many parts stays small. The 32 extra bytes are reserved for the end.
        Bytes f = JB::soi();
        f.reserve(static_cast<std::size_t>(n) * 4 + 32);
        for (std::int64_t i = 0; i < n; ++i) append(f, {0xFF, 0xDB, 0x00, 0x02});
        append(f, join({JB::sosSegment(), JB::scanData(), JB::eoi()}));
        return f;
    };
    // SOI, SOS and the scan data are the three other parts. With this n exactly maxParts are
    // listed when EOI is due, which still passes, and EOI makes the result one larger. One more
    // segment puts the count over the limit before EOI.
    const std::int64_t most = limits::maxParts - 3;
    EXPECT_EQ(static_cast<std::int64_t>(readJPEGParts(file(most)).size()), limits::maxParts + 1);
    EXPECT_REFUSED(readJPEGParts(file(most + 1)), "JPEG has too many parts");
    // Trailing data is one more unit, due after EOI.
    EXPECT_EQ(readJPEGParts(join({file(most - 1), {0x00}})).back().name, "Trailing data");
    // EOI now counts as already listed. With one segment fewer the count is exactly maxParts when
    // the trailing data is due; with this n it is one above and the file is refused.
    EXPECT_REFUSED(readJPEGParts(join({file(most), {0x00}})), "JPEG has too many parts");
}

// --- Trailing data ------------------------------------------------------------------------------------

namespace {

// A small image with the given metadata segments before its image data.
Bytes embeddedJpeg(std::initializer_list<Bytes> segments) {
    // Keeps the given order and closes with image data, so the result is a complete JPEG that can
    // also stand behind another one.
    JB image;
    for (const Bytes& s : segments) image.add(s);
    return image.image().build();
}

}  // namespace

TEST(JpegTrailer, EverythingAfterEoiIsOneMetadataPart) {
    const Bytes primary = JB().jfif().exif(exifTiff("(c) Primary")).image().build();
    const Bytes gainMapXmp = JB::xmpSegment("<x:xmpmeta><hdrgm:Version>1.0</hdrgm:Version></x:xmpmeta>");
    const Bytes gainMap = embeddedJpeg({gainMapXmp, JB::exifSegment(exifTiff("(c) Gain map"))});
    const Bytes plainImage = JB::minimalJpeg();
    TiffBuilder serialOnly;
    serialOnly.text(serialOnly.subDirectory(0, TiffBuilder::exifPointer), 0xA431, "4711");
    const Bytes serialImage = embeddedJpeg({JB::exifSegment(serialOnly.build())});
    // A 24-byte file type box and an 8-byte media data header, 32 bytes in all, given as an
    // explicit length because of the zeros. The literal is split after \x18 because the compiler
    // would otherwise read the following f as another hexadecimal digit.
    Bytes video = bytesOf(std::string_view("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom\0\0\0\x08mdat", 32));
    // A fixed pattern instead of random bytes, so that the trailer is the same on each run.
    for (int i = 0; i < 600; ++i) video.push_back(static_cast<std::uint8_t>(i * 37 + (i >> 3)));
    // Removes EOI and the single scan byte. The metadata segments come earlier and are still
    // whole, so their risks must be reported.
    const Bytes cutGainMap(gainMap.begin(), gainMap.end() - 3);
    // Keeps SOI, the whole XMP segment and 20 bytes of the EXIF segment. The cut segment cannot be
    // read, so the case expects no risks and, unlike a fault in the primary image, no refusal.
    const Bytes cutExif(gainMap.begin(), gainMap.begin() + static_cast<long>(2 + gainMapXmp.size() + 20));

    struct Case {
        const char* what;
        Bytes trailer;
        RiskSet risks;
    };
    const std::vector<Case> cases = {
        {"one padding byte", {0x00}, {}},
        {"one FF byte", {0xFF}, {}},
        {"a second EOI", JB::eoi(), {}},
        {"camera trailer text", bytesOf("AXS!\x01\x02 Photo Mechanic; Serial Number: 4711"), {Risk::serial}},
        {"motion-photo video", video, {}},
        {"gain map with EXIF", gainMap, {Risk::gps, Risk::serial}},
        {"gain map after zero padding", join({Bytes(300, 0x00), gainMap}), {Risk::gps, Risk::serial}},
        {"two images, risks in the second", join({plainImage, serialImage}), {Risk::serial}},
        {"gain map cut in its scan data", cutGainMap, {Risk::gps, Risk::serial}},
        {"gain map cut inside its EXIF segment", cutExif, {}},
        {"image whose extended XMP declares too much",
         embeddedJpeg({JB::extendedXmpSegment(idA, 0x800001, 0, bytesOf("x")), JB::commentSegment("c2pa")}),
         {Risk::provenance}},
    };
    // A trailer is searched for embedded images but stays one part. Even an extended XMP fault
    // that would refuse a primary image must not do so here, nor hide the comment behind it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = join({primary, c.trailer});
        const auto parts = read(file);
        // Guards the index arithmetic below, which needs both EOI and a trailer.
        ASSERT_GE(parts.size(), 2u);
        EXPECT_EQ(parts[parts.size() - 2].name, "EOI");
        const Part& trailer = parts.back();
        EXPECT_EQ(trailer.name, "Trailing data");
        EXPECT_EQ(trailer.range, (ByteRange{static_cast<std::int64_t>(primary.size()),
                                            static_cast<std::int64_t>(file.size())}));
        EXPECT_EQ(trailer.role, Role::metadata);
        EXPECT_EQ(trailer.risks, c.risks);
        EXPECT_FALSE(trailer.copyright || trailer.technical || trailer.group);
        // The primary image reads exactly as it does alone.
        EXPECT_EQ(std::vector<Part>(parts.begin(), parts.end() - 1), readJPEGParts(primary));
    }
}

// --- Segment kinds --------------------------------------------------------------------------------

TEST(JpegReader, JfifThumbnailGetsThumbnailFreeReplacement) {
    struct Case {
        const char* what;
        Bytes payload;
        Role role;
        bool technical;
    };
    Bytes wide = JB::jfifPayload();
    // Byte 12 of the payload is the thumbnail width and byte 13 its height. A nonzero width is
    // enough to count as a thumbnail, although no pixels follow.
    wide[12] = 1;  // thumbnail width 1 but no pixel bytes
    Bytes shortJfif = JB::jfifPayload();
    // One byte below the 14 that a JFIF header needs, so there is no full header from which a
    // replacement could be built.
    shortJfif.pop_back();
    Bytes jfxx = JB::jfifPayload();
    // The payload keeps its size and fails by its name alone.
    jfxx[3] = 'X';
    const std::vector<Case> cases = {
        {"14 bytes, no thumbnail", JB::jfifPayload(), Role::image, false},
        {"1x1 thumbnail", JB::jfifPayload(1, 1), Role::metadata, true},
        {"14 bytes, width 1", wide, Role::metadata, true},
        {"13 bytes", shortJfif, Role::metadata, false},
        {"not JFIF", jfxx, Role::metadata, false},
    };
    for (const Case& c : cases) {
        const auto parts = read(JB().add(0xE0, c.payload).image().build());
        const Part& app0 = parts[1];
        EXPECT_EQ(app0.name, "APP0") << c.what;
        EXPECT_EQ(app0.role, c.role) << c.what;
        ASSERT_EQ(app0.technical.has_value(), c.technical) << c.what;
        if (!c.technical) continue;
        // The replacement's length field is 16: its own 2 bytes and 14 of payload. The first 12
        // payload bytes, version and density among them, are taken over; width and height become
        // zero, and pixel bytes such as those of the 1x1 case are dropped.
        Bytes expected = {0xFF, 0xE0, 0x00, 0x10};
        expected.insert(expected.end(), c.payload.begin(), c.payload.begin() + 12);
        append(expected, {0x00, 0x00});
        EXPECT_EQ(*app0.technical, expected) << c.what;
        // The replacement is itself a thumbnail-free JFIF segment.
        const auto again = read(JB().add(*app0.technical).image().build());
        EXPECT_EQ(again[1].role, Role::image) << c.what;
    }
}

TEST(JpegReader, NamesAndRolesOfApplicationSegments) {
    struct Case {
        std::uint8_t code;
        Bytes payload;
        const char* name;
        Role role;
    };
    Bytes adobe = bytesOf("Adobe");
    // Exactly 12 bytes count as image data, since decoders take the colour transform from this
    // segment. The variant with a thirteenth byte is metadata, so unexpected extra content is not
    // kept under the name.
    adobe.resize(12, 0x00);
    Bytes adobeLong = adobe;
    adobeLong.push_back(0x00);
    const std::vector<Case> cases = {
        {0xE1, bytesOf("Exi"), "APP1", Role::metadata},
        {0xE1, bytesOf("http://ns.adobe.com/"), "APP1 XMP", Role::metadata},
        {0xE1, bytesOf("http://ns.adobe.co"), "APP1", Role::metadata},
        {0xE2, bytesOf(std::string_view("MPF\0\0\0\0\0", 8)), "APP2", Role::metadata},
        {0xE3, {}, "APP3", Role::metadata},
        {0xEA, {}, "APP10", Role::metadata},
        {0xEB, bytesOf("JPc2pa!"), "APP11", Role::metadata},  // 7 bytes: too short for a box
        {0xEC, {}, "APP12", Role::metadata},
        {0xEE, adobe, "APP14", Role::image},
        {0xEE, adobeLong, "APP14", Role::metadata},
        {0xEF, {}, "APP15", Role::metadata},
        {0xDD, {0x00, 0x10}, "FFDD", Role::image},
        {0xF7, {}, "FFF7", Role::image},
        {0x02, {}, "FF02", Role::image},
    };
    // The names turn on exact prefixes and sizes: the XMP namespace with its last characters
    // missing is a plain APP1, and seven bytes are too few for a box segment. Codes without a rule
    // of their own, such as 02 and F7, count as image data.
    for (const Case& c : cases) {
        const auto parts = read(JB().add(c.code, c.payload).image().build());
        EXPECT_EQ(parts[1].name, c.name) << int(c.code);
        EXPECT_EQ(parts[1].role, c.role) << c.name;
        EXPECT_TRUE(parts[1].risks.empty()) << c.name;
        EXPECT_FALSE(parts[1].group) << c.name;
    }
}

TEST(JpegReader, IccProfileSegmentsAreColour) {
    const Bytes file =
        JB().icc(1, 3, Bytes(100, 0x11)).icc(2, 3, Bytes(100, 0x22)).icc(3, 3, Bytes(10, 0x33)).image().build();
    const auto parts = read(file);
    // All three segments of the split profile must have the colour role; losing one would leave a
    // profile that cannot be put together.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(parts[i].name, "APP2 ICC");
        EXPECT_EQ(parts[i].role, Role::color);
    }
}

TEST(JpegReader, ExifSegmentTakesRisksAndCopyrightFromExifReader) {
    const Bytes tiff = exifTiff("\xC2\xA9 Example");
    const auto parts = read(JB().exif(tiff).image().build());
    const Part& exif = parts[1];
    EXPECT_EQ(exif.name, "APP1 EXIF");
    EXPECT_EQ(exif.role, Role::metadata);
    // The reader is given the payload with its 6-byte prefix, as it stands in the segment. The
    // prefix ends in two zeros, hence the explicit length.
    Bytes payload = bytesOf(std::string_view("Exif\0\0", 6));
    append(payload, tiff);
    const ExifFindings findings = readExif(payload);
    EXPECT_EQ(exif.risks, findings.risks);
    EXPECT_EQ(exif.copyright, findings.copyright);
    // The literal values guard against agreement by mistake: comparing with readExif alone would
    // also pass if both found nothing.
    EXPECT_EQ(exif.risks, (RiskSet{Risk::gps, Risk::serial}));
    EXPECT_EQ(exif.copyright, "\xC2\xA9 Example");
}

TEST(CameraSegments, SerialLinesOfCameraTextAreTheOnlyOnesMarked) {
    // The name may vary in case, spacing and ending, but an equals sign and a real value must
    // follow.
    for (std::string_view line : {"Serial#=#00000001", "serial# = 12345678\r", "Serial No.=A1234", "SerialNumber=XJ-88",
                                  "serial number= 0042 ", "Serial=00000001"})
        EXPECT_TRUE(cameraTextLineSerial(line)) << line;
    // Zeros, an empty value and "Unknown" identify no camera. Prose without an equals sign is
    // refused, as are a longer name such as "SerialFormat" and a serial that does not start the
    // line.
    for (std::string_view line : {"Serial#=#00000000", "Serial#=", "Serial No.=Unknown", "Type=SR55",
                                  "ID=OLYMPUS DIGITAL CAMERA", "SerialFormat=1", "Please note the serial number",
                                  "serial number 12345", "Version=v55-76 serial#=1"})
        EXPECT_FALSE(cameraTextLineSerial(line)) << line;
}

TEST(CameraSegments, App12CameraTextAndFlirRecordsMarkSerial) {
    const std::string_view cameraText =
        "OLYMPUS OPTICAL CO.,LTD.\r\n[picture info]\r\nTimeDate=909698819\r\n[camera info]\r\nType=SR55\r\n";
    // Puts the payload directly after SOI, so its part has index 1, and checks the name on the
    // way. The name check knows two codes, so a third would need its own branch.
    const auto risksOf = [](std::uint8_t code, const Bytes& payload) {
        const auto parts = read(join({JB::soi(), JB::segment(code, payload), JB::imageTail()}));
        EXPECT_EQ(parts[1].name, code == 0xEC ? "APP12" : "APP1");
        return parts[1].risks;
    };
    EXPECT_EQ(risksOf(0xEC, bytesOf(std::string(cameraText) + "Serial#=#00000001\r\n[end]\r\n")), RiskSet{Risk::serial});
    EXPECT_EQ(risksOf(0xEC, bytesOf(std::string(cameraText) + "Serial#=#00000000\r\n")), RiskSet{});
    // Outside a camera text segment the same line is no finding.
    EXPECT_EQ(risksOf(0xEC, bytesOf("Ducky\r\nSerial#=#00000001\r\n")), RiskSet{});

    struct Case {
        std::string_view name;
        Bytes payload;
        RiskSet risks;
    };
    const std::vector<Case> cases = {
        {"camera serial", flirPayload("470023842", true), {Risk::serial}},
        {"little-endian directory", flirPayload("470023842", false), {Risk::serial}},
        {"lens serial", flirPayload("55901-0201", true, 416), {Risk::serial}},
        {"filter serial", flirPayload("F1234", true, 540), {Risk::serial}},
        {"empty serial", flirPayload("", true), {}},
        {"another field", flirPayload("FLIR_i7", true, 212), {}},
        {"later chunk", flirPayload("470023842", true, 260, 1), {}},
        {"record past the segment", flirPayload("470023842", true, 260, 0, 4096), {}},
        // GPSInfo (0x2B), little-endian whatever the directory's order: GPSValid, then latitude and
        // longitude as doubles at 0x10 and 0x18.
        {"position", flirPayload(flirGPS(1, 34.0754, -118.2543), true, 0, 0, 64, 0x2B), {Risk::gps}},
        {"position, little-endian directory", flirPayload(flirGPS(1, -33.9, 151.2), false, 0, 0, 64, 0x2B), {Risk::gps}},
        {"position not valid", flirPayload(flirGPS(0, 34.0754, -118.2543), true, 0, 0, 64, 0x2B), {}},
        {"no fix", flirPayload(flirGPS(1, 0, 0), true, 0, 0, 64, 0x2B), {}},
        {"not a number", flirPayload(flirGPS(1, std::nan(""), 2), true, 0, 0, 64, 0x2B), {}},
        {"position record too short", flirPayload(flirGPS(1, 34.0754, -118.2543), true, 0, 0, 31, 0x2B), {}},
    };
    // The text cases differ in field offset, chunk number or declared length. Byte 260 is the
    // camera's serial, 416 the lens's and 540 the filter's, while 212 is no serial. A position
    // counts only with its flag set, numbers that are real, and not both at zero.
    for (const Case& c : cases) EXPECT_EQ(risksOf(0xE1, c.payload), c.risks) << c.name;
    // A larger camera splits the FFF data over several segments; the serial is marked on the
    // segment holding it, and only while the chunks run 0, 1, 2 ... without a gap.
    const Bytes one = flirPayload("470023842", true);
    // Cuts the payload at byte `at` and gives the rest a segment header of its own. The reader
    // must leave out that second header when joining the data, or the offsets after the cut would
    // be 8 too high.
    const auto split = [&](std::uint8_t second, std::size_t at) {
        Bytes tail = bytesOf(std::string_view("FLIR\0\x01", 6));
        tail.push_back(second);
        tail.push_back(1);
        tail.insert(tail.end(), one.begin() + static_cast<std::ptrdiff_t>(at), one.end());
        return read(join({JB::soi(), JB::segment(0xE1, Bytes(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(at))),
                          JB::segment(0xE1, tail), JB::imageTail()}));
    };
    // The serial starts at 8 + 96 + 260 = 364. A cut at 300 puts it wholly in the second segment;
    // a cut at 380 leaves it wholly in the first.
    for (std::size_t at : {std::size_t{300}, std::size_t{8 + 96 + 260 + 16}}) {
        const auto parts = split(1, at);
        EXPECT_EQ(parts[1].risks, at < 8 + 96 + 260 ? RiskSet{} : RiskSet{Risk::serial}) << at;
        EXPECT_EQ(parts[2].risks, at < 8 + 96 + 260 ? RiskSet{Risk::serial} : RiskSet{}) << at;
    }
    // Chunk 2 right after chunk 0 leaves a gap, so the offsets into the later data can no longer
    // be relied on and nothing is marked.
    EXPECT_EQ(split(2, 300)[2].risks, RiskSet{});
    // A field split between two segments is not read.
    EXPECT_EQ(split(1, 8 + 96 + 264)[2].risks, RiskSet{});
    // Every truncation of the segment is read without a fault.
    const Bytes whole = flirPayload("470023842", true);
    // The payload has 8 + 96 + 1024 = 1,128 bytes, and the last step reads 1,127. Even there the
    // declared record runs past the data, so each length yields no risk. Length 0 covers the empty
    // view.
    for (std::size_t n = 0; n < whole.size(); n += 7)
        EXPECT_TRUE(flirRisks(ByteView(ByteSpan(whole.data(), n))).empty()) << n;
}

TEST(CameraSegments, InfiRaySensorRecordMarksSerialOnlyInInfiRayFiles) {
    // APP2 opens the thermal data with a version and "IJPEG\0"; APP9 holds 64-byte text fields,
    // the thermal sensor's serial at 192 and the visible sensor's at 576.
    const Bytes version = join({bytesOf(std::string_view("\0\x02\0\x01IJPEG\0", 10)), Bytes(70, 0)});
    const auto sensor = [](std::string_view serial, std::size_t field, std::size_t size = 768) {
        Bytes p(size, 0);
        std::copy_n("infisense", 9, p.begin());
        // Stops at the end of the record, so a shortened one holds part of the serial: with size
        // 200 and field 192 just 8 characters fit, and the reader must not take them for the
        // field.
        for (std::size_t k = 0; k < serial.size() && field + k < p.size(); ++k) p[field + k] = static_cast<std::uint8_t>(serial[k]);
        return p;
    };
    struct Case {
        std::string_view name;
        Bytes app2;
        Bytes app9;
        RiskSet risks;
    };
    const std::vector<Case> cases = {
        {"thermal sensor", version, sensor("P200019B15656148", 192), {Risk::serial}},
        {"visible sensor", version, sensor("P200019B15656148", 576), {Risk::serial}},
        {"blank serials", version, sensor("", 192), {}},
        {"another field", version, sensor("P2_USB_IR", 64), {}},
        {"record cut before the field", version, sensor("P200019B15656148", 192, 200), {}},
        // Without InfiRay's APP2 an APP9 segment is someone else's.
        {"no IJPEG data", bytesOf(std::string_view("MPF\0", 4)), sensor("P200019B15656148", 192), {}},
    };
    for (const Case& c : cases) {
        // The sensor record may come before the APP2 that names the file InfiRay's.
        const auto parts = read(join({JB::soi(), JB::segment(0xE9, c.app9), JB::segment(0xE2, c.app2), JB::imageTail()}));
        EXPECT_EQ(parts[1].name, "APP9");
        EXPECT_EQ(parts[1].risks, c.risks) << c.name;
        EXPECT_EQ(parts[2].risks, RiskSet{}) << c.name;
    }
}

TEST(JpegReader, XmpCommentAndIptcAreScanned) {
    const Bytes file = JB().xmp(rightsPacket("\xC2\xA9 Studio", "<xmp:CreatorTool>Midjourney</xmp:CreatorTool>"))
                           .comment("c2pa manifest, GPSLatitude 1.0")
                           .comment("nothing to see")
                           .iptc("  \xC2\xA9 Press Agency ")
                           .image()
                           .build();
    // The parts follow the builder calls after SOI: XMP at 1, the comments at 2 and 3, IPTC at 4.
    // The second comment shows that free text alone is no risk.
    const auto parts = read(file);
    const Part& xmp = parts[1];
    EXPECT_EQ(xmp.name, "APP1 XMP");
    EXPECT_EQ(xmp.risks, (RiskSet{Risk::provenance, Risk::prompt}));  // Midjourney as the CreatorTool
    EXPECT_EQ(xmp.copyright, "\xC2\xA9 Studio");

    EXPECT_EQ(parts[2].name, "COM");
    EXPECT_EQ(parts[2].role, Role::metadata);
    EXPECT_EQ(parts[2].risks, (RiskSet{Risk::provenance, Risk::gps}));
    EXPECT_FALSE(parts[2].copyright);
    EXPECT_TRUE(parts[3].risks.empty());

    const Part& iptc = parts[4];
    EXPECT_EQ(iptc.name, "APP13 IPTC");
    EXPECT_EQ(iptc.role, Role::metadata);
    EXPECT_EQ(iptc.copyright, "\xC2\xA9 Press Agency");
}

TEST(JpegReader, IptcCopyrightNeedsItsWholeValue) {
    struct Case {
        const char* what;
        Bytes payload;
        std::optional<std::string> copyright;
    };
    const Bytes studio = bytesOf("Studio");
    const std::vector<Case> cases = {
        {"exact", join({{0x1C, 0x02, 0x74, 0x00, 0x05}, bytesOf("Mavis")}), "Mavis"},
        {"first of two", join({JB::iptcDataset(2, 116, "One"), JB::iptcDataset(2, 116, "Two")}), "One"},
        {"length beyond the payload", join({{0x1C, 0x02, 0x74, 0x00, 0x09}, bytesOf("Mavis")}), {}},
        {"length cut off", {0x1C, 0x02, 0x74, 0x00}, {}},
        {"no dataset 2:116", JB::iptcDataset(2, 80, "Author"), {}},
        {"blank notice", JB::iptcDataset(2, 116, "   "), {}},
        {"AI wording", JB::iptcDataset(2, 120, "made with Stable Diffusion"), {}},
    };
    for (const Case& c : cases) {
        const auto parts = read(JB().add(0xED, c.payload).image().build());
        EXPECT_EQ(parts[1].name, "APP13 IPTC") << c.what;
        EXPECT_EQ(parts[1].copyright, c.copyright) << c.what;
    }
    // Takes the last row of the table, the caption that names a generator, so a new case must be
    // added before it.
    const auto ai = read(JB().add(0xED, cases.back().payload).image().build());
    EXPECT_EQ(ai[1].risks, (RiskSet{Risk::prompt}));
    const Bytes sourceType =
        JB::iptcDataset(2, 40, "http://cv.iptc.org/newscodes/digitalsourcetype/compositeWithTrainedAlgorithmicMedia");
    // The source type address declares an image made with a trained model, which is a statement of
    // provenance and not a prompt.
    EXPECT_EQ(read(JB().add(0xED, sourceType).image().build())[1].risks, (RiskSet{Risk::provenance}));

    // The originating program, source and object name datasets naming a generator; the same words
    // elsewhere, or other names there, do not.
    const struct {
        Bytes payload;
        RiskSet risks;
    } fields[] = {
        {JB::iptcDataset(2, 65, "NovelAI"), {Risk::provenance}},
        {JB::iptcDataset(2, 115, "Fooocus 2.5"), {Risk::provenance}},
        {JB::iptcDataset(2, 5, "InvokeAI render"), {Risk::provenance}},
        {JB::iptcDataset(2, 65, "Photo Mechanic 6"), {}},
        {JB::iptcDataset(2, 115, "Reuters"), {}},
        {JB::iptcDataset(2, 80, "NovelAI"), {}},
        {join({{0x1C, 0x02, 0x41, 0x00, 0x40}, bytesOf("NovelAI")}), {}},  // a length past the payload
    };
    // The dataset decides as much as the words: 65, 115 and 5 count, while the same name as author
    // in 80 does not. In the last row 0x41 is dataset 65, but its length of 64 has only 7 bytes
    // behind it, so the value is not used.
    for (const auto& f : fields)
        EXPECT_EQ(read(JB().add(0xED, f.payload).image().build())[1].risks, f.risks) << testing::PrintToString(f.payload);
}

// Content credentials written before the C2PA name label their manifest store "cai".
TEST(JpegReader, JumbfStoreLabelledCaiIsProvenance) {
    const Bytes file =
        JB().jumbf(3, 1, JB::jumbfBox("cai", Bytes(40, 'x'))).jumbf(4, 1, JB::jumbfBox("caiman")).image().build();
    const auto parts = read(file);
    // The label must match as a whole: "caiman" begins with the same three letters and still gives
    // no risk.
    EXPECT_EQ(parts[1].risks, (RiskSet{Risk::provenance}));
    EXPECT_TRUE(parts[2].risks.empty());
}

TEST(JpegReader, JumbfSegmentsOfOneC2paInstanceAreLinked) {
    const Bytes manifest = JB::jumbfBox("c2pa", Bytes(300, 'x'));
    // Later pieces contain only filler and cannot be recognised by themselves. They become
    // provenance through the instance number they share with the first piece.
    auto seven = JB::jumbfSegments(7, manifest, 120);  // only the first piece holds the label
    ASSERT_EQ(seven.size(), 3u);
    // Another instance stands between the pieces, so they must be linked by number and not by
    // being neighbours. The last segment is the shortest accepted one: 2 letters, a 2-byte
    // instance number equal to 9 and 4 more bytes.
    const Bytes file = JB().add(seven[0])
                           .jumbf(8, 1, JB::jumbfBox("other"))
                           .add(seven[1])
                           .add(seven[2])
                           .add(0xEB, bytesOf(std::string_view("JP\0\tabcd", 8)))
                           .image()
                           .build();
    const auto parts = read(file);
    const std::vector<std::pair<std::optional<std::int64_t>, bool>> expected = {
        {7, true}, {8, false}, {7, true}, {7, true}, {9, false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // SOI is part 0, hence the shift by one. Instances 8 and 9 have groups too, so a group
        // alone does not imply a risk.
        const Part& p = parts[i + 1];
        EXPECT_EQ(p.name, "APP11 JUMBF") << i;
        EXPECT_EQ(p.group, expected[i].first) << i;
        EXPECT_EQ(p.risks.contains(Risk::provenance), expected[i].second) << i;
    }
}

// --- Extended XMP ---------------------------------------------------------------------------------

TEST(JpegExtendedXmp, PiecesAreMergedInOffsetOrder) {
    const std::string packet = rightsPacket("\xC2\xA9 Merged", "<exif:GPSLatitude>1,2N</exif:GPSLatitude>");
    // A piece size just over half the packet always gives two pieces, whatever the packet's
    // length.
    const auto pieces = JB::extendedXmpSegments(idA, packet, packet.size() / 2 + 1);
    ASSERT_EQ(pieces.size(), 2u);
    std::string lowerId(idA);
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& c : lowerId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The second piece comes before the first, and a main packet naming another id stands between
    // them. Pieces must therefore be matched by id and sorted by offset, not taken in file order.
    const Bytes file = JB().xmp(JB::mainXmpPacket(lowerId, "<xmp:CreatorTool>Midjourney</xmp:CreatorTool>"))
                           .add(pieces[1])
                           .xmp(JB::mainXmpPacket(idB))
                           .add(pieces[0])
                           .image()
                           .build();
    const auto parts = read(file);
    ASSERT_EQ(names(parts)[4], "APP1 XMP");
    // Provenance and prompt come from the main packet and the position from the pieces. The union
    // goes to all three segments, because removing one of them would leave the finding in the
    // others.
    const RiskSet merged{Risk::provenance, Risk::gps, Risk::prompt};
    EXPECT_EQ(parts[1].risks, merged);  // main packet naming the id (in lower case)
    EXPECT_EQ(parts[2].risks, merged);
    EXPECT_EQ(parts[4].risks, merged);
    // No segment carries the id this packet names. That is no fault, and the packet gets nothing
    // from its neighbours.
    EXPECT_TRUE(parts[3].risks.empty());               // names another packet
    EXPECT_EQ(parts[2].copyright, "\xC2\xA9 Merged");  // first piece in the file, though second by offset
    EXPECT_FALSE(parts[4].copyright);
    EXPECT_FALSE(parts[1].copyright);
}

TEST(JpegExtendedXmp, PiecesMustTileThePacket) {
    // The lengths 40 and 30 make a full packet of 70, so the correct second offset is 40; 39
    // overlaps by one byte and 41 leaves a gap of one.
    const Bytes a(40, 'a');
    const Bytes b(30, 'b');
    auto seg = [](std::string_view id, std::uint32_t total, std::uint32_t offset, const Bytes& piece) {
        return JB::extendedXmpSegment(id, total, offset, piece);
    };
    constexpr const char* gapOrOverlap = "extended XMP pieces leave a gap or overlap";
    constexpr const char* fallsShort = "extended XMP pieces fall short of total";
    const std::vector<std::tuple<const char*, std::vector<Bytes>, const char*>> cases = {
        {"overlap by one byte, the total one more", {seg(idA, 70, 0, a), seg(idA, 70, 39, b)}, gapOrOverlap},
        {"overlap by one byte, the total where it ends", {seg(idA, 69, 0, a), seg(idA, 69, 39, b)}, gapOrOverlap},
        {"only the first piece", {seg(idA, 70, 0, a)}, fallsShort},
        {"gap", {seg(idA, 71, 0, a), seg(idA, 71, 41, b)}, gapOrOverlap},
        {"totals disagree", {seg(idA, 70, 0, a), seg(idA, 71, 40, b)}, "extended XMP pieces disagree on total"},
        {"repeated piece", {seg(idA, 70, 0, a), seg(idA, 70, 0, a), seg(idA, 70, 40, b)}, gapOrOverlap},
        {"second packet short", {seg(idA, 40, 0, a), seg(idB, 31, 0, b)}, fallsShort},
        {"no piece at offset 0", {seg(idA, 70, 40, b)}, gapOrOverlap},
    };
    // The overlap is tried with totals of 70 and 69. With 69 the second piece ends exactly at the
    // total, so comparing the end alone would accept it; only the check between neighbouring
    // pieces can catch it. Each id is judged by itself, and one short packet refuses the file.
    for (const auto& [what, segments, reason] : cases)
        EXPECT_REFUSED(readJPEGParts(JB().add(segments).image().build()), reason) << what;

    // The counterpart that must pass: the pieces of one packet stand in reverse order behind a
    // complete packet with another id.
    const auto parts =
        read(JB().add(seg(idB, 30, 0, b)).add(seg(idA, 70, 40, b)).add(seg(idA, 70, 0, a)).image().build());
    // Three APP1 segments and the eight parts of a minimal image, from SOI to EOI.
    EXPECT_EQ(parts.size(), 11u);
}

TEST(JpegExtendedXmp, PieceHeaderFaults) {
    const Bytes piece(10, 'p');
    auto payload = [&](std::string_view id, std::uint32_t total, std::uint32_t offset, const Bytes& bytes) {
        return JB::extendedXmpPayload(id, total, offset, bytes);
    };
    const auto cap = static_cast<std::uint32_t>(limits::extendedXMPBytes);
    Bytes shortPayload = payload(idA, 10, 0, piece);
    // One byte short of the 75-byte header, which ends with the id, the total and the offset of 4
    // bytes each.
    shortPayload.resize(74);
    const std::vector<std::tuple<const char*, Bytes, std::string_view>> cases = {
        {"74 bytes", shortPayload, "extended XMP header cut off"},
        {"75 bytes, no piece", payload(idA, 10, 0, {}), "extended XMP piece empty"},
        {"G in the id", payload("0123456789ABCDEF0123456789ABCDEG", 10, 0, piece), "extended XMP id not hexadecimal"},
        {"blank in the id", payload("0123456789ABCDEF 123456789ABCDEF", 10, 0, piece),
         "extended XMP id not hexadecimal"},
        {"offset beyond total", payload(idA, 10, 11, piece), "extended XMP offset beyond total"},
        {"more bytes than fit", payload(idA, 15, 6, piece), "extended XMP piece runs past total"},
        {"total above the cap", payload(idA, cap + 1, 0, piece), tooLarge},
        {"huge total and offset", payload(idA, 0xFFFFFFFF, 0xFFFFFFFF, piece), tooLarge},
    };
    // The limits are checked at their edges: offset 11 in a total of 10, and 6 + 10 = 16 bytes in
    // a total of 15. The largest 32-bit total must be refused by the cap before any sum with the
    // offset could wrap.
    for (const auto& [what, bytes, reason] : cases) {
        EXPECT_REFUSED(readExtendedXMPPacket(bytes), reason) << what;
        // Through the reader the fault refuses the whole file.
        EXPECT_REFUSED(readJPEGParts(JB().add(0xE1, bytes).image().build()), reason) << what;
    }

    // The packet's bytes are a view into the payload, which must outlive it.
    const Bytes lastPayload = payload("0123456789abcdef0123456789abcdef", cap, cap - 10, piece);
    // The cap itself is allowed: the last 10 bytes end exactly at the total. The id is returned in
    // upper case, which is why packets that spell it differently still match.
    const ExtendedPacket last = readExtendedXMPPacket(lastPayload);
    EXPECT_EQ(last.id, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(last.total, limits::extendedXMPBytes);
    EXPECT_EQ(last.offset, limits::extendedXMPBytes - 10);
    EXPECT_EQ(Bytes(last.bytes.begin(), last.bytes.end()), piece);
}

TEST(JpegExtendedXmp, MainPacketWithoutPiecesKeepsItsOwnFindings) {
    // The packet names an extension that no segment delivers. This is accepted, unlike pieces that
    // fall short, and the packet's own text is still searched.
    const auto parts = read(JB().xmp(JB::mainXmpPacket(idA, "<x:p>c2pa</x:p>")).image().build());
    EXPECT_EQ(parts[1].name, "APP1 XMP");
    EXPECT_EQ(parts[1].risks, (RiskSet{Risk::provenance}));
}
