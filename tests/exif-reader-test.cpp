#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"
#include "ImageErrors.h"
#include "Limits.h"
#include "TiffBuilder.h"
#include "analysis/ExifText.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace NimbrelEngine {
// Has to stand in the namespace of ExifFindings: GoogleTest finds it there by argument-dependent
// lookup, and a failed comparison then prints the risks and the notice instead of raw bytes.
void PrintTo(const ExifFindings& f, std::ostream* os) {
    *os << "{risks:";
    for (Risk r : f.risks.list()) *os << " [" << r.rawValue() << "]";
    *os << ", copyright: " << (f.copyright ? "\"" + *f.copyright + "\"" : std::string("none")) << "}";
}
}  // namespace NimbrelEngine

namespace {

// The tests keep their own tag numbers, so a number changed by mistake in the engine makes a test
// fail instead of changing on both sides.
constexpr std::uint16_t tagDescription = 0x010E;
constexpr std::uint16_t tagSoftware = 0x0131;
constexpr std::uint16_t tagXmp = 0x02BC;
constexpr std::uint16_t tagCopyright = 0x8298;
constexpr std::uint16_t tagUserComment = 0x9286;
constexpr std::uint16_t tagBodySerial = 0xA431;
constexpr std::uint16_t tagLensSerial = 0xA435;
constexpr std::uint16_t tagCameraSerial = 0xC62F;
constexpr std::uint16_t tagMake = 0x010F;
constexpr std::uint16_t tagModel = 0x0110;
constexpr std::uint16_t tagArtist = 0x013B;
constexpr std::uint16_t tagDocumentName = 0x010D;
constexpr std::uint16_t tagCameraOwner = 0xA430;
// The cases below store the values of these four tags as type BYTE holding UTF-16, not as ASCII.
constexpr std::uint16_t tagXpTitle = 0x9C9B;
constexpr std::uint16_t tagXpComment = 0x9C9C;
constexpr std::uint16_t tagXpKeywords = 0x9C9E;
constexpr std::uint16_t tagXpSubject = 0x9C9F;

// `text` as UTF-16 in the given byte order, after a byte-order mark when asked.
std::string utf16(std::u16string_view text, bool bigEndian, bool bom = false) {
    std::string out;
    const auto unit = [&](char16_t u) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        // Braces make a string of these two bytes; parentheses would be read as a count and a fill
        // character. 'A' (U+0041) becomes 00 41 in big-endian order and 41 00 in little-endian
        // order.
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    // The mark goes through the same lambda as the text, so it comes out as FE FF or FF FE to
    // match the units after it.
    if (bom) unit(0xFEFF);
    for (char16_t u : text) unit(u);
    return out;
}

ExifFindings walk(const Bytes& b) { return readExif(b); }

// Bitwise CRC-32 (reflected, polynomial EDB88320), independent of the engine's zlib call.
std::uint32_t crc32Reference(const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : data) {
        crc ^= b;
        // The inner subtraction gives all ones when the lowest bit is set and zero when it is not,
        // so the polynomial is applied only for a set bit, without a branch.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A typical camera structure: Make, Copyright and a GPS directory in IFD0, serials in the EXIF
// directory, a thumbnail directory IFD1 in the chain.
TiffBuilder cameraStructure(bool bigEndian) {
    TiffBuilder t(bigEndian);
    t.text(0, tagMake, "Example Camera");
    // The returned index names the new directory in later calls; the pointer entry that leads to
    // it is already in IFD0.
    const auto exif = t.subDirectory(0, TiffBuilder::exifPointer);
    t.gps(0);
    t.text(0, tagCopyright, "\xC2\xA9 Example Studio");
    t.text(exif, tagBodySerial, "0123456789");
    t.raw(exif, 0x9000, TiffBuilder::undefined, 4, 0x30333230);
    const auto ifd1 = t.directory();
    t.raw(ifd1, 0x0201, TiffBuilder::longType, 1, 0);
    // IFD1 is reached through the next link of IFD0 and the EXIF directory through a pointer
    // entry, so this one structure exercises both ways of getting to a directory.
    t.next(0, ifd1);
    return t;
}

// A header needs eight bytes after the optional six-byte identifier. In the last case the
// identifier ends in 1 instead of 0, so it is not taken off and the input fails on its first two
// bytes, which are no byte-order mark.
TEST(ExifReader, MalformedHeadersGiveNothing) {
    const std::vector<Bytes> cases = {
        {},
        bytesOf({'I', 'I', 42, 0, 8, 0, 0}),                            // 7 bytes
        bytesOf({'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0}),                   // wrong magic
        bytesOf({'I', 'I', 0, 42, 8, 0, 0, 0, 0, 0}),                   // magic in the other byte order
        bytesOf({'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}),                   // mixed byte-order mark
        bytesOf({'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0}),  // identifier, then 7 bytes
        bytesOf({'E', 'x', 'i', 'f', 0, 1, 'I', 'I', 42, 0, 8, 0, 0, 0}),
    };
    for (const Bytes& c : cases) EXPECT_EQ(walk(c), ExifFindings{}) << c.size() << " bytes";
}

TEST(ExifReader, BothByteOrdersWithAndWithoutIdentifier) {
    // Make, the thumbnail directory and the other entries add nothing: only the GPS pointer, the
    // serial tag and the notice show in the findings.
    const ExifFindings expected{{Risk::gps, Risk::serial}, "\xC2\xA9 Example Studio"};
    for (bool bigEndian : {false, true}) {
        const TiffBuilder t = cameraStructure(bigEndian);
        EXPECT_EQ(walk(t.build(false)), expected) << "big endian " << bigEndian;
        EXPECT_EQ(walk(t.build(true)), expected) << "big endian " << bigEndian;
    }
}

// The risk hangs on the pointer's value alone: zero means no GPS directory, and any other value
// counts without being followed.
TEST(ExifReader, GpsPointerCountsWhenNotZero) {
    for (bool bigEndian : {false, true}) {
        TiffBuilder zero(bigEndian);
        zero.raw(0, TiffBuilder::gpsPointer, TiffBuilder::longType, 1, 0);
        EXPECT_EQ(walk(zero.build()).risks, RiskSet{});

        // The GPS directory itself is not read: a dangling pointer is enough.
        TiffBuilder dangling(bigEndian);
        dangling.raw(0, TiffBuilder::gpsPointer, TiffBuilder::longType, 1, 0xFFFFFFF0);
        EXPECT_EQ(walk(dangling.build()).risks, RiskSet{Risk::gps});
    }
}

// Three routes lead to the tag: a pointer from IFD0, a second pointer from the EXIF directory to
// the interop directory, and the next link of IFD0.
TEST(ExifReader, SerialTagsCountWhereverTheWalkReaches) {
    for (std::uint16_t tag : {tagBodySerial, tagLensSerial, tagCameraSerial}) {
        TiffBuilder viaExif;
        viaExif.text(viaExif.subDirectory(0, TiffBuilder::exifPointer), tag, "SN1");
        EXPECT_EQ(walk(viaExif.build()).risks, RiskSet{Risk::serial}) << tag;

        TiffBuilder viaInterop;
        const auto exif = viaInterop.subDirectory(0, TiffBuilder::exifPointer);
        // A number instead of text: the presence of the tag decides, not its type or value.
        viaInterop.raw(viaInterop.subDirectory(exif, TiffBuilder::interopPointer), tag, TiffBuilder::longType, 1, 7);
        EXPECT_EQ(walk(viaInterop.build()).risks, RiskSet{Risk::serial}) << tag;

        TiffBuilder viaChain;
        viaChain.text(viaChain.directory(), tag, "SN1");
        // The directory just added has index 1, after the IFD0 the builder starts with.
        viaChain.next(0, 1);
        EXPECT_EQ(walk(viaChain.build()).risks, RiskSet{Risk::serial}) << tag;
    }

    // The same directory reached only through broken pointers is never read.
    TiffBuilder broken;
    const auto orphan = broken.directory();
    broken.text(orphan, tagBodySerial, "SN1");
    // 0, 4 and 7 point into the eight-byte header, the other two far beyond the end.
    for (std::uint32_t bad : {0u, 4u, 7u, 0xFFFFFFFFu, 0x80000000u}) broken.raw(0, TiffBuilder::exifPointer, 4, 1, bad);
    // One byte into a valid directory. Its entry count 01 00 is followed by the tag bytes 31 A4,
    // so the walk reads 00 31 there, a count of 0x3100 or 12544 entries, which cannot fit, and
    // ignores the directory.
    broken.nextRaw(0, broken.offsetOf(orphan) + 1);
    EXPECT_EQ(walk(broken.build()).risks, RiskSet{});
}

// A value is scanned when its type is BYTE, ASCII or UNDEFINED and either its tag is a known text
// tag or its type is ASCII. The rows take these conditions away one at a time.
TEST(ExifReader, TextTagsAreScanned) {
    struct Case {
        std::uint16_t tag;
        std::uint16_t type;
        std::string text;
        RiskSet risks;
    };
    const std::vector<Case> cases = {
        {tagSoftware, TiffBuilder::ascii, "Adobe Firefly 2.0", {Risk::provenance, Risk::prompt}},
        {tagUserComment,
         TiffBuilder::undefined,
         std::string("ASCII\0\0\0", 8) + "Negative prompt: blurry",
         {Risk::prompt}},
        {tagXmp, TiffBuilder::byte, "<x:xmpmeta><c2pa:manifest/></x:xmpmeta>", {Risk::provenance}},
        {tagDescription, TiffBuilder::ascii, "GPSLatitude 48.1 / Body Serial Number 77", {Risk::gps, Risk::serial}},
        {tagDescription, TiffBuilder::shortType, "Adobe Firefly", {}},  // not a text type
        {tagMake, TiffBuilder::shortType, "Adobe Firefly", {}},         // not a text type
        {0xABCD, TiffBuilder::undefined, "Adobe Firefly", {}},          // bytes of an unknown tag
        {0xABCD, TiffBuilder::ascii, "Adobe Firefly", {Risk::prompt}},  // any ASCII value is text
        {tagCopyright, TiffBuilder::ascii, "Adobe Firefly", {}},        // rights only, never scanned
        {tagSoftware, TiffBuilder::ascii, "C2PA", {Risk::provenance}},  // four bytes, inline
    };
    for (bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            TiffBuilder t(bigEndian);
            t.bytes(0, c.tag, c.type, c.text);
            EXPECT_EQ(walk(t.build()).risks, c.risks) << c.text << " tag " << c.tag << " type " << c.type;
        }
    }
}

// Values as AI tools and cameras write them, in IFD0 or (where the tag belongs) the EXIF
// directory, read under both header byte orders.
TEST(ExifReader, TextValuesAreDecodedBeforeTheScan) {
    const std::u16string prompt = u"masterpiece, Negative prompt: blurry, Steps: 20, Sampler: Euler a";
    // The explicit length keeps the trailing zero byte, at which a plain string constructor would
    // stop. A comment's text begins only after a character code of exactly eight bytes.
    const std::string unicode("UNICODE\0", 8);
    const std::string jis("JIS\0\0\0\0\0", 8);
    const std::string workflow = R"(workflow:{"3":{"inputs":{"seed":1},"class_type":"KSampler"}})";
    struct Case {
        const char* name;
        bool inExif;
        std::uint16_t tag;
        std::uint16_t type;
        std::string value;
        RiskSet risks;
    };
    // The two escape sequences in the JIS rows switch to two-byte characters and back to ASCII. In
    // the lookalike row the bytes between them are therefore taken in pairs, c2 pa ai gc, as four
    // characters, and never as letters. A scan of the undecoded bytes would report a risk here.
    const std::vector<Case> cases = {
        {"UTF-16LE comment",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         unicode + utf16(prompt, false),
         {Risk::prompt}},
        {"UTF-16BE comment",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         unicode + utf16(prompt, true),
         {Risk::prompt}},
        {"UTF-16LE comment, BOM",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         unicode + utf16(prompt, false, true),
         {Risk::prompt}},
        {"UTF-16BE comment, BOM",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         unicode + utf16(prompt, true, true),
         {Risk::prompt}},
        {"UTF-16 comment in IFD0",
         false,
         tagUserComment,
         TiffBuilder::undefined,
         unicode + utf16(u"Made with ComfyUI", false),
         {Risk::prompt}},
        {"ASCII comment",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         std::string("ASCII\0\0\0", 8) + "Steps: 20, Sampler: DPM++",
         {Risk::prompt}},
        {"undefined code, UTF-8",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         std::string(8, '\0') + "\xE2\x9C\xA8 Stable Diffusion \xFF XL",
         {Risk::prompt}},
        {"Shift_JIS comment",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         jis + "\x93\xFA\x96\x7B midjourney \x8C\xEA",
         {Risk::prompt}},
        {"ISO-2022-JP comment",
         true,
         tagUserComment,
         TiffBuilder::undefined,
         jis + "\x1B$BF|K\\\x1B(B DALL-E 3",
         {Risk::prompt}},
        // Two-byte JIS characters whose bytes spell "c2pa" and "aigc" are no keyword.
        {"JIS lookalike", true, tagUserComment, TiffBuilder::undefined, jis + "\x1B$Bc2paaigc\x1B(B", {}},
        // UTF-16 text whose code units read as bytes would spell "c2pa" is no keyword either.
        {"UTF-16 lookalike", true, tagUserComment, TiffBuilder::undefined, unicode + utf16(u"\u6332\u6170", true), {}},
        {"workflow in Make", false, tagMake, TiffBuilder::ascii, workflow, {Risk::prompt}},
        {"prompt in Model",
         false,
         tagModel,
         TiffBuilder::ascii,
         R"(prompt:{"6":{"inputs":{"text":"a cat"},"class_type":"CLIPTextEncode"}})",
         {Risk::prompt}},
        {"Artist", false, tagArtist, TiffBuilder::ascii, "Midjourney Bot", {Risk::prompt}},
        {"DocumentName", false, tagDocumentName, TiffBuilder::ascii, "ComfyUI_00042_.png", {Risk::provenance, Risk::prompt}},
        {"ASCII tag of the EXIF directory",
         true,
         tagCameraOwner,
         TiffBuilder::ascii,
         "AI-Generated",
         {Risk::provenance}},
        {"XPComment",
         false,
         tagXpComment,
         TiffBuilder::byte,
         utf16(u"Stable Diffusion XL", false) + std::string(2, '\0'),
         {Risk::prompt}},
        {"XPKeywords",
         false,
         tagXpKeywords,
         TiffBuilder::byte,
         utf16(u"landscape;AI-generated", false) + std::string(2, '\0'),
         {Risk::provenance}},
        {"XPSubject big-endian",
         false,
         tagXpSubject,
         TiffBuilder::byte,
         utf16(u"generation data", true),
         {Risk::prompt}},
        {"lookalike Make", false, tagMake, TiffBuilder::ascii, "Stable-Diffusion Optics", {}},
        {"lookalike Model", false, tagModel, TiffBuilder::ascii, "Prompt 3 Content Credentials", {}},
    };
    // The rows fix the byte order of their UTF-16 values while the header's order changes, so half
    // of these runs disagree. The value's own mark or zero bytes have to win over the header.
    for (bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            TiffBuilder t(bigEndian);
            t.bytes(c.inExif ? t.subDirectory(0, TiffBuilder::exifPointer) : 0, c.tag, c.type, c.value);
            EXPECT_EQ(walk(t.build(true)).risks, c.risks) << c.name << ", big endian " << bigEndian;
        }
    }
}

// A camera's ordinary text gains no risk beyond its GPS directory and serial number.
TEST(ExifReader, CameraTextStaysRiskFree) {
    for (bool bigEndian : {false, true}) {
        TiffBuilder t = cameraStructure(bigEndian);
        t.text(0, tagModel, "Canon EOS 5D Mark IV");
        t.text(0, tagArtist, "Jane Doe");
        t.text(0, tagDescription, "OLYMPUS DIGITAL CAMERA");
        t.text(0, tagSoftware, "Firmware Version 1.1.1");
        t.text(0, 0x0132, "2024:05:01 10:00:00");
        t.bytes(0, tagXpComment, TiffBuilder::byte, utf16(u"Holiday in Lyon", false) + std::string(2, '\0'));
        // A second EXIF pointer in IFD0, next to the one cameraStructure made. Both directories
        // are read, so the serial number from the first still counts.
        const auto exif = t.subDirectory(0, TiffBuilder::exifPointer);
        // A comment field left blank: eight zero bytes as the character code, then nothing but
        // spaces.
        t.bytes(exif, tagUserComment, TiffBuilder::undefined, std::string(8, '\0') + std::string(56, ' '));
        t.bytes(exif, tagUserComment, TiffBuilder::undefined,
                std::string("UNICODE\0", 8) + utf16(u"Sunset", bigEndian));
        t.text(exif, 0xA434, "EF24-70mm f/2.8L II USM");
        // These are the findings of cameraStructure without the added text, so a risk raised by
        // any of the lines above fails the comparison.
        EXPECT_EQ(walk(t.build(true)), (ExifFindings{{Risk::gps, Risk::serial}, "\xC2\xA9 Example Studio"}))
            << "big endian " << bigEndian;
    }
}

// Overlapping UTF-16 values that start on bytes of different parity are each decoded on their
// own code-unit boundaries, however many entries name them.
TEST(ExifReader, OverlappingUtf16ValuesKeepTheirAlignment) {
    TiffBuilder t;
    // Placeholders only: the builder cannot make values overlap, so the entries are laid out first
    // and their counts and offsets are filled in afterwards.
    for (int k = 0; k < 4; ++k) t.raw(0, k == 0 ? tagXpComment : tagXpKeywords, TiffBuilder::byte, 0, 0);
    Bytes b = t.build();  // counts and offsets patched below
    // The structure is built without the identifier, so an index into the bytes is also a TIFF
    // offset, and the appended area starts at the old size.
    const auto base = static_cast<std::uint32_t>(b.size());
    // 'A', then "ΩΩΩserial number" in UTF-16LE one byte later. The first value is the six bytes
    // from 'A': no zero byte among them, so it too is read little-endian, from the other parity.
    const std::string area = "A" + utf16(u"\u03A9\u03A9\u03A9serial number", false);
    b.insert(b.end(), area.begin(), area.end());
    // An entry is twelve bytes long, after the eight-byte header and the two-byte entry count,
    // with its count at byte 4 and its offset at byte 8. For entry 1 that is 26 and 30. The low
    // byte is written first, which fits only a little-endian structure.
    const auto patch = [&](std::size_t entry, std::uint32_t count, std::uint32_t offset) {
        for (int i = 0; i < 4; ++i) {
            b[8 + 2 + 12 * entry + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
            b[8 + 2 + 12 * entry + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
    };
    patch(0, 6, base);
    // Three entries name the same 32 bytes, the sixteen units after 'A'. Decoded from the wrong
    // parity the letters would be lost, and with them the keyword.
    for (std::size_t k = 1; k < 4; ++k) patch(k, static_cast<std::uint32_t>(area.size() - 1), base + 1);
    EXPECT_EQ(walk(b).risks, RiskSet{Risk::serial});
}

// A long UTF-16 comment is decoded piecewise; a keyword across two pieces is still found.
TEST(ExifReader, LongUtf16CommentIsScannedWhole) {
    constexpr auto windowUnits = static_cast<std::size_t>(limits::exifTextWindow);
    for (bool bigEndian : {false, true}) {
        // The keyword has sixteen units and starts eight before windowUnits, so the edge falls
        // inside it: "Stable D" lies before and "iffusion" after. The whole text has 2 *
        // windowUnits - 92 units; a larger window brings it closer to the cap, over which the
        // value would be skipped.
        std::u16string text(windowUnits - 8, u'x');
        text += u"Stable Diffusion";
        text.append(windowUnits - 100, u'y');  // the whole value stays under the 4 MiB cap
        TiffBuilder t(bigEndian);
        t.bytes(0, tagUserComment, TiffBuilder::undefined, std::string("UNICODE\0", 8) + utf16(text, bigEndian));
        EXPECT_EQ(walk(t.build()).risks, RiskSet{Risk::prompt}) << "big endian " << bigEndian;
    }
}

TEST(ExifText, DecodersHandleOrderSurrogatesAndJis) {
    // The view only borrows the string's bytes. A temporary argument lives until the end of the
    // full expression, which covers the call the view is passed to.
    const auto view = [](const std::string& s) {
        return ByteView(ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    // A byte-order mark decides; else the zero bytes of ASCII-range units; else the fallback.
    EXPECT_TRUE(exiftext::utf16BigEndian(view(utf16(u"ab", true, true)), false));
    // The fallback says big-endian here, so the mark has to overrule it.
    EXPECT_FALSE(exiftext::utf16BigEndian(view(utf16(u"ab", false, true)), true));
    // The bytes are 65 E5 00 61 00 62. The first unit tells nothing, but the zeros in front of the
    // two letters show big-endian order against the fallback.
    EXPECT_TRUE(exiftext::utf16BigEndian(view(utf16(u"\u65E5ab", true)), false));
    EXPECT_FALSE(exiftext::utf16BigEndian(view(utf16(u"\u65E5ab", false)), true));
    // Neither a mark nor a zero byte: the fallback answers big-endian, although the text was
    // written little-endian.
    EXPECT_TRUE(exiftext::utf16BigEndian(view(utf16(u"\u65E5\u672C", false)), true));
    EXPECT_FALSE(exiftext::utf16BigEndian(view(""), false));

    // A surrogate pair joins; an unpaired surrogate is U+FFFD; an odd last byte is dropped.
    EXPECT_EQ(exiftext::utf16Text(view(utf16(u"a\U0001F600b", false) + "x"), false),
              "a\xF0\x9F\x98\x80"
              "b");
    // The first unit would need a low surrogate after it and finds z, which must survive; the last
    // one has nothing before it to join. Each becomes one replacement character.
    EXPECT_EQ(exiftext::utf16Text(view(utf16(u"\xD800z\xDC00", true)), true), "\xEF\xBF\xBDz\xEF\xBF\xBD");

    // JIS decodes piece by piece through one converter: a character or escape split between two
    // pieces decodes as in one piece, and each piece starts with the overlap of the one before.
    const auto pieces = [&](const std::string& s, std::int64_t pieceBytes, std::int64_t overlap,
                            std::size_t stopAt = 0) {
        std::vector<std::string> out;
        // Returning false from the callback ends the decoding. With the default stopAt of 0 that
        // never happens, because the list already holds one piece at the first comparison.
        exiftext::jisText(view(s), pieceBytes, overlap, [&](std::string_view piece) {
            out.emplace_back(piece);
            return out.size() != stopAt;
        });
        return out;
    };
    const auto joined = [](const std::vector<std::string>& v) {
        // Gives back the whole text only for pieces made with an overlap of 0; otherwise the
        // repeated characters would stand in it twice.
        std::string all;
        for (const std::string& p : v) all += p;
        return all;
    };
    const std::string shiftJis = "\x93\xFA\x96\x7B\x8C\xEA";
    const std::string iso2022 = "\x1B$BF|K\\\x1B(Bok";
    const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    EXPECT_EQ(pieces(shiftJis, 1 << 20, 64), std::vector<std::string>{nihongo});
    // One byte per piece splits every two-byte character, so the converter must carry the first
    // half over to the next call.
    EXPECT_EQ(joined(pieces(shiftJis, 1, 0)), nihongo);
    // Here the three-byte escape sequences are split as well, and the switch to two-byte
    // characters must last across pieces.
    EXPECT_EQ(joined(pieces(iso2022, 1, 0)),
              "\xE6\x97\xA5\xE6\x9C\xAC"
              "ok");
    // Two new bytes per piece after one repeated character: "ab", then "b" with "cd", then "d"
    // with "ef".
    EXPECT_EQ(pieces("abcdef", 2, 1), (std::vector<std::string>{"ab", "bcd", "def"}));
    EXPECT_EQ(pieces("abcdef", 2, 1, 1), std::vector<std::string>{"ab"});
    EXPECT_TRUE(pieces("", 2, 1).empty());

    EXPECT_EQ(exiftext::commentCode(view(std::string("UNICODE\0", 8))), exiftext::CommentCode::unicode);
    // Seven of the eight bytes are not enough to recognise a code.
    EXPECT_EQ(exiftext::commentCode(view(std::string("UNICODE", 7))), exiftext::CommentCode::unknown);
}

TEST(ExifReader, TextValuesMustFitInside) {
    const std::string text = "Stable Diffusion";  // 16 bytes, stored after the directory
    TiffBuilder t;
    t.bytes(0, tagDescription, TiffBuilder::ascii, text);
    const Bytes whole = t.build();
    const auto valueAt = static_cast<std::int64_t>(whole.size() - text.size());
    // Makes sure that the value really is the last thing in the bytes; valueAt and the cut below
    // depend on it.
    ASSERT_EQ(std::string(whole.end() - 16, whole.end()), text);
    EXPECT_EQ(walk(whole).risks, RiskSet{Risk::prompt});

    // One byte short: the value is skipped, not read partly.
    EXPECT_EQ(walk(Bytes(whole.begin(), whole.end() - 1)).risks, RiskSet{});

    // Offsets and counts that point beyond the input, or counts over 4 MiB, are skipped.
    for (auto [count, offset] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {16, 0xFFFFFFF8}, {0xFFFFFFFF, 8}, {4'194'305, 8}, {17, static_cast<std::uint32_t>(valueAt)}}) {
        // Each pair fails for a reason of its own. 0xFFFFFFF8 + 16 would wrap to 8 in 32 bits and
        // seem to fit, and 4194305 is one byte over the cap. The last pair starts where the text
        // does, because this structure too has a single entry, but asks for 17 bytes where 16
        // remain.
        TiffBuilder bad;
        bad.raw(0, tagSoftware, TiffBuilder::ascii, count, offset);
        Bytes b = bad.build();
        b.insert(b.end(), text.begin(), text.end());
        EXPECT_EQ(walk(b).risks, RiskSet{}) << count << " at " << offset;
    }
}

TEST(ExifReader, OverlappingValuesKeepEveryFindingAndTouchingValuesStayApart) {
    // Two values share bytes: each keeps its own finding.
    const std::string area = "midjourney ....................... serialnumber";
    TiffBuilder overlap;
    overlap.raw(0, tagModel, TiffBuilder::ascii, 20, 0);  // offsets patched below
    overlap.raw(0, tagDescription, TiffBuilder::ascii, 30, 0);
    Bytes b = overlap.build();
    const auto base = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), area.begin(), area.end());
    // Sets the offset field alone, since the counts were given when the entries were made. The
    // lambda refers to b itself and not to a copy, so it works on whatever b holds at the time of
    // the call.
    const auto patch = [&](std::size_t entry, std::uint32_t v) {
        const std::size_t at = 8 + 2 + 12 * entry + 8;
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    patch(0, base);
    // The second value is the last 30 bytes of the area and the first its opening 20. The area is
    // shorter than 50 bytes, so the ranges overlap.
    patch(1, base + static_cast<std::uint32_t>(area.size()) - 30);
    EXPECT_EQ(walk(b).risks, (RiskSet{Risk::prompt, Risk::serial}));

    // Two values that only touch are read apart: "serial" + "number" is no keyword.
    TiffBuilder touching;
    // Six bytes do not fit the four-byte value field, so both values are found through their
    // offsets and can be placed side by side.
    touching.raw(0, tagSoftware, TiffBuilder::ascii, 6, 0);
    touching.raw(0, tagDescription, TiffBuilder::ascii, 6, 0);
    Bytes c = touching.build();
    const auto at = static_cast<std::uint32_t>(c.size());
    for (char ch : std::string("serialnumber")) c.push_back(static_cast<std::uint8_t>(ch));
    // patch writes into b, so the second structure has to be copied there before its offsets are
    // set.
    b = c;
    patch(0, at);
    patch(1, at + 6);
    EXPECT_EQ(walk(b).risks, RiskSet{});
}

TEST(ExifReader, CopyrightInlineOrAtOffsetAndTheLastReadDecides) {
    for (bool bigEndian : {false, true}) {
        for (std::string_view text : {"", "a", "ab", "abc", "abcd", "\xC2\xA9 Example"}) {
            TiffBuilder t(bigEndian);
            // "abc" has a count of 4 and stays in the entry, while "abcd" has a count of 5 and is
            // stored at an offset, so the list covers both sides of the limit.
            t.text(0, tagCopyright, text);  // count = size + 1: inline up to 4
            EXPECT_EQ(walk(t.build()).copyright, text.empty() ? std::nullopt : std::optional<std::string>(text))
                << text;
        }

        TiffBuilder nul(bigEndian);
        // The length of 12 is ten bytes of text and two zero bytes, both of which have to go. The
        // type is UNDEFINED, which a notice may have as well as ASCII.
        nul.bytes(0, tagCopyright, TiffBuilder::undefined, std::string("\xC2\xA9 Example\0\0", 12));
        EXPECT_EQ(walk(nul.build()).copyright, "\xC2\xA9 Example");

        // IFD0, then its chain (IFD1), then the EXIF directory: the EXIF directory's notice wins.
        TiffBuilder order(bigEndian);
        order.text(0, tagCopyright, "zero");
        order.text(order.subDirectory(0, TiffBuilder::exifPointer), tagCopyright, "exif");
        order.text(order.directory(), tagCopyright, "one");
        // The EXIF directory took index 1, so the directory added after it is 2. The walk keeps
        // its pending directories on a stack and adds the next link last, which is why the chain
        // is read before the EXIF directory.
        order.next(0, 2);
        EXPECT_EQ(walk(order.build()).copyright, "exif");

        // A later notice of white space only leaves none; one that does not fit changes nothing.
        TiffBuilder blank(bigEndian);
        blank.text(0, tagCopyright, "first");
        blank.text(blank.subDirectory(0, TiffBuilder::exifPointer), tagCopyright, " \t ");
        EXPECT_EQ(walk(blank.build()).copyright, std::nullopt);

        TiffBuilder dangling(bigEndian);
        dangling.text(0, tagCopyright, "first");
        // 64 bytes at an offset far beyond the end: the entry is skipped before it can replace the
        // notice already found.
        dangling.raw(dangling.subDirectory(0, TiffBuilder::exifPointer), tagCopyright, 2, 64, 0xFFFF0000);
        EXPECT_EQ(walk(dangling.build()).copyright, "first");
    }
}

// An offset that has been read once is not read again. The first structure leads back to itself by
// all three kinds of link; in the second, two directories point at each other through both the
// chain and the EXIF pointer.
TEST(ExifReader, LoopsEndWithoutRepetition) {
    TiffBuilder self;
    self.text(0, tagBodySerial, "1");
    self.next(0, 0);
    self.pointer(0, TiffBuilder::exifPointer, 0);
    self.pointer(0, TiffBuilder::interopPointer, 0);
    EXPECT_EQ(walk(self.build()).risks, RiskSet{Risk::serial});

    TiffBuilder pair;
    const auto other = pair.directory();
    pair.next(0, other).next(other, 0);
    pair.pointer(other, TiffBuilder::exifPointer, 0);
    pair.pointer(0, TiffBuilder::exifPointer, other);
    pair.text(other, tagCopyright, "kept");
    // The notice is in the second directory, so the loop must be entered and not merely avoided.
    EXPECT_EQ(walk(pair.build()), (ExifFindings{{}, "kept"}));
}

TEST(ExifReader, AtMostSixtyFourDirectoriesAreRead) {
    // A chain of 70 directories; the copyright of the last one read wins.
    TiffBuilder chain;
    for (int i = 0; i < 70; ++i) {
        // The builder already has directory 0, so only the later ones are added, and each is
        // linked from the one before.
        const std::size_t d = i == 0 ? 0 : chain.directory();
        chain.text(d, tagCopyright, "dir " + std::to_string(i));
        if (i > 0) chain.next(d - 1, d);
    }
    // The numbering starts at 0, so the sixty-fourth directory is "dir 63".
    EXPECT_EQ(walk(chain.build()).copyright, "dir 63");

    // A serial tag in the 65th directory of a chain is never reached.
    TiffBuilder deep;
    // directory() returns i here, so each call links i - 1 to i. After 64 rounds there are 65
    // directories, numbered 0 to 64.
    for (int i = 1; i < 65; ++i) deep.next(deep.directory() - 1, static_cast<std::size_t>(i));
    deep.text(64, tagBodySerial, "SN");
    EXPECT_EQ(walk(deep.build()).risks, RiskSet{});
    // The header now points at directory 1, which makes directory 64 the sixty-fourth to be read.
    // This shows that the limit hid the tag before, and not a broken link.
    deep.firstRaw(deep.offsetOf(1));
    EXPECT_EQ(walk(deep.build()).risks, RiskSet{Risk::serial});
}

TEST(ExifReader, DirectoriesThatDoNotFitAreIgnoredWhole) {
    // A count of 5000 in a 100-byte input: neither its entries nor its next link are read.
    TiffBuilder huge;
    huge.text(0, tagBodySerial, "SN");
    huge.text(huge.directory(), tagCameraSerial, "SN");
    // The second directory is well formed, so its serial tag would show if the next link were
    // followed after all.
    huge.next(0, 1).countOverride(0, 5000);
    Bytes b = huge.build();
    // After the header and the entry count 90 bytes remain, room for seven entries of twelve bytes
    // against the 5000 claimed.
    b.resize(100, 0);
    EXPECT_EQ(walk(b), ExifFindings{});

    // Entries that fit but no room for the next link: the entries still count.
    TiffBuilder tight;
    tight.raw(0, tagBodySerial, TiffBuilder::longType, 1, 1);
    Bytes t = tight.build();
    // The value is stored inside its entry, so the last four bytes of the input are the next link.
    t.erase(t.end() - 4, t.end());
    EXPECT_EQ(walk(t).risks, RiskSet{Risk::serial});

    // A directory at the last two bytes holds zero entries; one at the last byte is skipped.
    for (std::uint32_t at : {8u, 9u}) {
        // Ten bytes in all. Offset 8 leaves exactly two for the entry count, which is zero, and
        // none for a next link; offset 9 leaves half a count.
        Bytes tail = bytesOf({'I', 'I', 42, 0, static_cast<int>(at), 0, 0, 0, 0, 0});
        EXPECT_EQ(walk(tail), ExifFindings{}) << at;
    }
}

TEST(ExifReader, EveryTruncationIsSafeAndFindsNoMore) {
    for (bool bigEndian : {false, true}) {
        TiffBuilder t = cameraStructure(bigEndian);
        t.bytes(0, tagDescription, TiffBuilder::ascii, "ComfyUI workflow");
        const Bytes whole = t.build(true);
        const ExifFindings full = walk(whole);
        // Guards the loop below: if the whole input gave no risks, every shorter one would pass
        // without testing anything.
        ASSERT_EQ(full.risks, (RiskSet{Risk::prompt, Risk::gps, Risk::serial}));
        // The range includes the empty input, cuts inside the identifier and the header, and the
        // whole input itself.
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            const ExifFindings part = walk(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
            for (Risk r : part.risks.list()) EXPECT_TRUE(full.risks.contains(r)) << n;
        }
    }
}

// The walk transcribed step by step, decoding and scanning every text value where it is read.
ExifFindings referenceWalk(const Bytes& input) {
    // Offsets count from the byte after the identifier, so it is cut off first. This walk knows
    // nothing of the XP tags, of UTF-16 or JIS comment codes, or of tool names in Software.
    // Structures compared with it must keep to the tags that both sides treat alike.
    std::size_t skip =
        input.size() >= 6 && Bytes(input.begin(), input.begin() + 6) == Bytes{'E', 'x', 'i', 'f', 0, 0} ? 6 : 0;
    const Bytes b(input.begin() + static_cast<std::ptrdiff_t>(skip), input.end());
    const auto L = static_cast<std::int64_t>(b.size());
    if (L < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return {};
    const bool be = b[0] == 'M';
    const auto u16 = [&](std::int64_t o) -> std::int64_t {
        const auto i = static_cast<std::size_t>(o);
        return be ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]);
    };
    // The parts are 64-bit before the shift, so a value such as 0xFFFFFFF0 stays positive, and the
    // sums and comparisons below cannot wrap.
    const auto u32 = [&](std::int64_t o) -> std::int64_t {
        return be ? (u16(o) << 16 | u16(o + 2)) : (u16(o + 2) << 16 | u16(o));
    };
    if (u16(2) != 42) return {};
    ExifFindings out;
    std::vector<std::int64_t> stack{u32(4)}, visited;
    while (!stack.empty()) {
        const std::int64_t d = stack.back();
        stack.pop_back();
        // An offset must lie behind the header and leave room for the two-byte count. Once 64
        // directories are recorded the rest of the stack is emptied without being read.
        if (d < 8 || d > L - 2 || visited.size() >= 64 || std::find(visited.begin(), visited.end(), d) != visited.end())
            continue;
        // Recorded before the size check below, so a directory that turns out not to fit still
        // uses up one of the 64 places.
        visited.push_back(d);
        const std::int64_t n = u16(d), p = d + 2;
        // The division asks how many whole entries have room. The four bytes of the next link are
        // left out of it, so a directory that ends right after its entries is still read.
        if ((L - p) / 12 < n) continue;
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int64_t e = p + 12 * k, tag = u16(e), type = u16(e + 2), count = u32(e + 4), value = u32(e + 8);
            if (tag == 0x8825 && value != 0) out.risks.insert(Risk::gps);
            if (tag == 0xA431 || tag == 0xA435 || tag == 0xC62F) out.risks.insert(Risk::serial);
            // Pointers are taken in entry order but read in reverse: the last one pushed is the
            // first one popped.
            if (tag == 0x8769 || tag == 0xA005) stack.push_back(value);
            const bool textTag = tag == 0x8298 || tag == 0x010D || tag == 0x010E || tag == 0x010F || tag == 0x0110 ||
                                 tag == 0x0131 || tag == 0x013B || tag == 0x9286 || tag == 0x02BC || type == 2;
            if (!textTag || (type != 1 && type != 2 && type != 7) || count > 4'194'304) continue;
            // The types let through here have one byte per unit, so the count is a length in
            // bytes, and up to four of them sit in the value field itself.
            const std::int64_t start = count < 5 ? e + 8 : value;
            if (start > L || L - start < count) continue;
            const std::string text =
                decodeText(ByteSpan(b).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
            // Assigned even when rightsText gives nothing, so a later blank notice removes an
            // earlier one.
            if (tag == 0x8298) out.copyright = rightsText(text);
            else if (!(tag == 0xA431 || tag == 0xA435 || tag == 0xC62F || tag == 0x8825 || tag == 0x8769 ||
                       tag == 0xA005 || tag == 0x927C))
                out.risks.merge(scanText(text));
        }
        // Pushed after the pointers of the entries and therefore popped before them: the chain
        // comes first, then the pointers from last to first.
        if (p + 12 * n + 4 <= L) stack.push_back(u32(p + 12 * n));
    }
    return out;
}

// Random structures full of loops, duplicate and dangling pointers, long chains and pointer
// storms (hundreds of pending directories) read exactly as the step-by-step walk reads them.
TEST(ExifReader, MatchesTheStepByStepWalkOnRandomStructures) {
    const std::vector<std::string> texts = {"plain", "ComfyUI", "serial number", "GPSLongitude", "c2pa", "x"};
    for (unsigned seed = 0; seed < 160; ++seed) {
        // The generator yields the same numbers for a seed in every library, and plain remainders
        // are used instead of the distributions, whose results may differ. The seed in a failure
        // message is thus enough to run the case again.
        std::mt19937 rng(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        TiffBuilder t(seed % 2 == 1);
        // Every fourth seed. These seeds are even, so storms are always little-endian, and the
        // big-endian runs are all of the ordinary kind.
        const bool storm = seed % 4 == 0;
        // A storm has 66 to 95 directories, more than the 64 that may be read, so the order of
        // reading decides which are left out. The other runs have 1 to 12.
        const std::size_t dirs = storm ? 66 + pick(30) : 1 + pick(12);
        for (std::size_t i = 1; i < dirs; ++i) t.directory();
        for (std::size_t d = 0; d < dirs; ++d) {
            const std::size_t entries = storm ? 1 + pick(300) : pick(8);
            for (std::size_t k = 0; k < entries; ++k) {
                // In a storm, entry 0 is a notice and the others get 4 to 7, which all fall to the
                // default case and become pointers. The surviving notice then tells which
                // directory was read last. Otherwise the eight choices are equally likely, and
                // half of them are pointers.
                switch (storm ? (k == 0 ? 0 : 4 + pick(4)) : pick(8)) {
                case 0: t.text(d, tagCopyright, "notice " + std::to_string(d) + "." + std::to_string(k)); break;
                case 1:
                    t.bytes(d, static_cast<std::uint16_t>(pick(2) ? tagDescription : tagUserComment),
                            TiffBuilder::undefined, texts[pick(texts.size())]);
                    break;
                case 2:
                    // The value is 0, 1 or 2, so the GPS pointer also appears with the zero that
                    // must not count.
                    t.raw(d, static_cast<std::uint16_t>(pick(2) ? tagBodySerial : TiffBuilder::gpsPointer), 4, 1,
                          static_cast<std::uint32_t>(pick(3)));
                    break;
                // A raw offset below 600 may land in the header, inside an entry, in a text or
                // behind the end, unlike the pointers below, which name real directories.
                case 3: t.raw(d, TiffBuilder::exifPointer, 4, 1, static_cast<std::uint32_t>(pick(600))); break;
                default:
                    t.pointer(d, pick(2) ? TiffBuilder::exifPointer : TiffBuilder::interopPointer, pick(dirs));
                    break;
                }
            }
            // About one directory in four gets no next link; the rest may link backwards or to
            // themselves.
            if (pick(4) != 0) t.next(d, pick(dirs));
        }
        const Bytes b = t.build(seed % 3 == 0);
        ASSERT_EQ(walk(b), referenceWalk(b)) << "seed " << seed;
    }
}

// Hundreds of pending pointers: the directories read, and so the last notice, follow the stack.
TEST(ExifReader, PendingStormReadsInStackOrder) {
    TiffBuilder t;
    for (int i = 1; i <= 70; ++i) t.text(t.directory(), tagCopyright, "dir " + std::to_string(i));
    for (std::size_t d = 1; d <= 70; ++d) t.pointer(0, TiffBuilder::exifPointer, d);
    // The last k is 4999, which is odd, so 70 lies on top of the stack with 69 below it. Both are
    // read at once, the remaining repeats are dropped as already visited, and the walk goes on
    // with 68.
    for (std::size_t k = 0; k < 5000; ++k) t.pointer(0, TiffBuilder::interopPointer, k % 2 ? 70 : 69);
    const Bytes b = t.build();
    // IFD0, then 70, 69, ... down to 8: sixty-four directories in all.
    EXPECT_EQ(walk(b).copyright, "dir 8");
    EXPECT_EQ(walk(b), referenceWalk(b));
}

// The fixed part is 26 bytes: eight of header, two of entry count, twelve of the one entry and
// four of next link. With its zero byte "abc" has a count of 4 and fills the value field; "abcd"
// has 5, so the field holds the offset 26 and the text follows there.
TEST(CopyrightWriter, TiffLayoutIsByteExact) {
    EXPECT_EQ(copyrightTIFF("abc"), bytesOf({0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x98, 0x82, 2, 0, 4, 0, 0, 0,  //
                                             'a',  'b',  'c',  0, 0, 0, 0, 0}));
    EXPECT_EQ(copyrightTIFF("ab"), bytesOf({0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x98, 0x82, 2, 0, 3, 0, 0, 0,  //
                                            'a',  'b',  0,    0, 0, 0, 0, 0}));
    EXPECT_EQ(copyrightTIFF("abcd"),
              bytesOf({0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 1,   0,   0x98, 0x82, 2, 0, 5, 0, 0, 0,  //
                       26,   0,    0,    0, 0, 0, 0, 0, 'a', 'b', 'c',  'd',  0}));
    const std::string longest(4096, 'x');
    const Bytes tiff = copyrightTIFF(longest);
    ASSERT_EQ(tiff.size(), 26u + 4097u);
    // Bytes 14 to 17 are the count, after the tag and type of the entry that starts at 10. 4097 is
    // 0x1001, stored low byte first.
    EXPECT_EQ(Bytes(tiff.begin() + 14, tiff.begin() + 18), bytesOf({0x01, 0x10, 0, 0}));
    EXPECT_EQ(tiff.back(), 0);
}

TEST(CopyrightWriter, PngChunkHasLengthTypePayloadAndCrc) {
    EXPECT_EQ(pngChunk("IEND", {}), bytesOf({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

    const std::string text = "\xC2\xA9 Example Studio";
    const Bytes chunk = copyrightBlock(text, ContainerKind::png);
    // The first zero byte ends the keyword. The next two are the compression flag and method, and
    // the last two end an empty language tag and an empty translated keyword.
    const Bytes payload = join({bytesOf("Copyright"), Bytes(5, 0), bytesOf(text)});
    // 12 bytes for length, type and CRC, and 14 for the keyword of nine letters with the five zero
    // bytes.
    ASSERT_EQ(chunk.size(), 12 + 14 + text.size());
    // The CRC covers the type and the payload but not the length field. The length itself fits one
    // byte below, as the payload is 14 + 17 = 31 bytes long.
    const std::uint32_t crc = crc32Reference(join({bytesOf("iTXt"), payload}));
    EXPECT_EQ(chunk, join({bytesOf({0, 0, 0, static_cast<int>(payload.size())}), bytesOf("iTXt"), payload,
                           bytesOf({static_cast<int>(crc >> 24), static_cast<int>((crc >> 16) & 0xFF),
                                    static_cast<int>((crc >> 8) & 0xFF), static_cast<int>(crc & 0xFF)})}));
}

TEST(CopyrightWriter, JpegAndWebPUnitsWrapTheTiff) {
    for (std::string_view text : {"abc", "abcd", "\xC2\xA9 Example Studio"}) {
        const Bytes tiff = copyrightTIFF(text);
        // The length field counts its own two bytes and the six of the identifier, but not the
        // marker in front, and is written high byte first.
        const auto segmentLength = static_cast<int>(2 + 6 + tiff.size());
        EXPECT_EQ(copyrightBlock(text, ContainerKind::jpeg),
                  join({bytesOf({0xFF, 0xE1, segmentLength >> 8, segmentLength & 0xFF}),
                        bytesOf({'E', 'x', 'i', 'f', 0, 0}), tiff}))
            << text;

        const auto n = static_cast<int>(tiff.size());
        // "abcd" gives a TIFF of 31 bytes, so one zero byte follows to reach an even size. The
        // chunk's length field still says 31: the padding is not part of it.
        const Bytes pad = tiff.size() % 2 ? Bytes{0} : Bytes{};
        const Bytes webp = copyrightBlock(text, ContainerKind::webp);
        EXPECT_EQ(webp, join({bytesOf("EXIF"), bytesOf({n & 0xFF, n >> 8, 0, 0}), tiff, pad})) << text;
        EXPECT_EQ(webp.size() % 2, 0u);
    }

    // The largest notice still fits a JPEG segment: 6 + 26 + 4097 + 2 = 4131.
    const Bytes jpeg = copyrightBlock(std::string(4096, 'x'), ContainerKind::jpeg);
    // 4131 is 0x1023, the value of the length field. The marker's two bytes come on top of it in
    // the total size.
    EXPECT_EQ(Bytes(jpeg.begin(), jpeg.begin() + 4), bytesOf({0xFF, 0xE1, 0x10, 0x23}));
    EXPECT_EQ(jpeg.size(), 4131u + 2u);
}

// 4096 bytes is the longest notice accepted. The limit is the same for all three containers and
// does not depend on what each could hold.
TEST(CopyrightWriter, OverlongNoticeIsRefusedNotTruncated) {
    for (ContainerKind kind : {ContainerKind::png, ContainerKind::jpeg, ContainerKind::webp})
        EXPECT_IMAGE_ERROR(copyrightBlock(std::string(4097, 'x'), kind), ImageError::large) << static_cast<int>(kind);
}

// A chunk type that is not four characters long, or a kind outside the three containers, is a
// mistake in the calling code, so it does not come as the ImageError an overlong notice gives.
TEST(CopyrightWriter, CallersFaultsAreLogicErrors) {
    EXPECT_THROW(pngChunk("IEN", {}), std::logic_error);
    EXPECT_THROW(pngChunk("IENDx", {}), std::logic_error);
    EXPECT_THROW(copyrightBlock("x", static_cast<ContainerKind>(3)), std::logic_error);
}

TEST(CopyrightWriter, UnitsReadBackAsTheNoticeAlone) {
    for (std::string_view text : {"a", "abc", "abcd", "\xC2\xA9 2024 Example Studio", "  padded \t"}) {
        // The reader passes a notice it finds through rightsText, so the text read back is
        // compared with that result and not with the raw text, which matters for the padded case.
        const auto expected = rightsText(text);
        ASSERT_TRUE(expected) << text;
        const ExifFindings want{{}, expected};
        EXPECT_EQ(readExif(copyrightTIFF(text)), want) << text;

        const Bytes jpeg = copyrightBlock(text, ContainerKind::jpeg);
        // Skips the marker and the length field. The identifier stays in front, and the reader
        // takes it off itself.
        EXPECT_EQ(readExif(ByteSpan(jpeg).subspan(4)), want) << text;

        const Bytes webp = copyrightBlock(text, ContainerKind::webp);
        // Skips the chunk's name and size. The TIFF's own length ends the view, so a padding byte
        // stays outside.
        EXPECT_EQ(readExif(ByteSpan(webp).subspan(8, copyrightTIFF(text).size())), want) << text;
    }
    const std::string longest(4096, 'y');
    EXPECT_EQ(readExif(copyrightTIFF(longest)).copyright, longest);
}

}  // namespace

// A generator named as the Software, DocumentName or XPTitle value marks the image as generated;
// a camera's or editor's name does not.
TEST(ExifReader, ToolFieldsNamingAGeneratorAreProvenance) {
    const struct {
        std::uint16_t tag;
        std::string value;
        bool provenance;
    } cases[] = {
        {tagSoftware, "NovelAI", true},
        {tagSoftware, "Adobe Firefly (Photoshop 25.9)", true},
        {tagDocumentName, "ComfyUI_00042_.png", true},
        {tagXpTitle, utf16(u"Midjourney", false) + std::string(2, '\0'), true},
        {tagSoftware, "Adobe Photoshop Lightroom Classic 13.0 (Windows)", false},
        {tagSoftware, "Firmware Version 1.1.1", false},
        {tagXpTitle, utf16(u"Firefly at dusk", false) + std::string(2, '\0'), false},
    };
    for (const auto& c : cases) {
        TiffBuilder t;
        // The XP value is UTF-16 and must keep its bytes and type BYTE; the others are plain text,
        // which the builder stores as ASCII with a zero byte.
        if (c.tag == tagXpTitle) t.bytes(0, c.tag, TiffBuilder::byte, c.value);
        else t.text(0, c.tag, c.value);
        // Only provenance is compared, because a generator's name may raise the prompt risk as
        // well.
        EXPECT_EQ(walk(t.build(true)).risks.contains(Risk::provenance), c.provenance) << c.value;
    }
}
