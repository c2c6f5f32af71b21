// Serial numbers inside camera makers' notes: the values that count, the notes exiv2 decodes, the
// plain-directory notes read without it, and what the EXIF reader, audit and cleaning make of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Bytes.h"
#include "JpegBuilder.h"
#include "TiffBuilder.h"
#include "analysis/MakerNotes.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

constexpr std::uint16_t tagMake = 0x010F;
constexpr std::uint16_t tagCopyright = 0x8298;
constexpr std::uint16_t tagMakerNote = 0x927C;

Bytes raw(std::string_view s) { return bytesOf(s); }

// A TIFF structure with `make` in IFD0 and `note` as the maker note of its EXIF directory (directory
// 1), after `filler` bytes of another value when asked.
TiffBuilder withMakerNote(std::string_view make, const Bytes& note, bool bigEndian = false, std::uint32_t filler = 0) {
    TiffBuilder t(bigEndian);
    t.text(0, tagMake, make);
    const auto exif = t.subDirectory(0, TiffBuilder::exifPointer);
    if (filler > 0) t.entry(exif, 0x9999, TiffBuilder::undefined, filler, Bytes(filler, 0x20));
    t.entry(exif, tagMakerNote, TiffBuilder::undefined, static_cast<std::uint32_t>(note.size()), note);
    return t;
}

RiskSet risksOf(const TiffBuilder& t) { return readExif(t.build(true)).risks; }

// Canon's note is a bare directory whose value offsets count from the TIFF header; an inline value
// reads the same wherever the note lies.
Bytes canonNote(std::uint16_t tag, std::uint32_t value, bool bigEndian, std::uint16_t type = TiffBuilder::longType,
                std::uint32_t count = 1) {
    TiffBuilder d(bigEndian);
    d.raw(0, tag, type, count, value);
    const Bytes tiff = d.build();
    return Bytes(tiff.begin() + 8, tiff.end());
}

// Nikon's note: "Nikon", a version, then a TIFF structure of its own whose offsets count from it.
Bytes nikonNote(std::uint16_t tag, std::string_view value) {
    TiffBuilder inner(true);
    inner.text(0, tag, value);
    return join({raw(std::string_view("Nikon\0\x02\x10\0\0", 10)), inner.build()});
}

// An 8-byte header, then a directory with one entry whose value of at least 5 bytes follows it at
// `base` + 26 (the value's offset from the note's first byte is 26).
Bytes plainNote(std::string_view header, std::uint16_t tag, const Bytes& value, std::uint32_t base, bool bigEndian) {
    TiffBuilder d(bigEndian);
    d.raw(0, tag, TiffBuilder::undefined, static_cast<std::uint32_t>(value.size()), base + 26);
    Bytes note = d.build();
    std::copy(header.begin(), header.end(), note.begin());
    append(note, value);
    return note;
}

// Ricoh's value offsets count from the TIFF header, so the note is laid out twice: once to learn
// where it lands, once with offsets from there.
TiffBuilder ricoh(const Bytes& serial, bool bigEndian, bool noteBigEndian, std::uint32_t filler = 0) {
    const std::string_view header("Ricoh\0\0\0", 8);
    const auto note = [&](std::uint32_t base) { return plainNote(header, 0x0005, serial, base, noteBigEndian); };
    const std::uint32_t at = withMakerNote("RICOH", note(0), bigEndian, filler).valueOffsetOf(1, tagMakerNote);
    return withMakerNote("RICOH", note(at), bigEndian, filler);
}

// A vendor note: `header`, one directory of one entry `tag` whose value `record` follows the
// directory, its offset counted from `base` (0: from the note's first byte). With `subTag`, the
// entry points at a sub-directory of one text entry `subTag` holding `record` instead.
Bytes recordNote(std::string_view header, std::uint16_t tag, const Bytes& record, std::uint32_t base, bool bigEndian,
                 std::optional<std::uint16_t> subTag = std::nullopt) {
    const auto put = [&](Bytes& out, std::uint64_t v, int n) { bigEndian ? putBE(out, v, n) : putLE(out, v, n); };
    Bytes note(header.begin(), header.end());
    const auto after = static_cast<std::uint32_t>(note.size() + 18);  // one entry: count, 12 bytes, next
    put(note, 1, 2);
    put(note, tag, 2);
    put(note, subTag ? 13 : 7, 2);
    put(note, subTag ? 1 : record.size(), 4);
    put(note, base + after, 4);
    put(note, 0, 4);
    if (subTag) {
        put(note, 1, 2);
        put(note, *subTag, 2);
        put(note, 2, 2);
        put(note, record.size(), 4);
        put(note, base + after + 18, 4);
        put(note, 0, 4);
    }
    append(note, record);
    return note;
}

// A Kodak note that opens with a TIFF header of its own, offsets counting from the note: SubIFD0
// (0xfc00, a long) pointing at a directory with `tag` holding `value` as string[16].
Bytes kodakNote(std::string_view value, bool bigEndian, std::uint16_t tag = 0xfa19) {
    const auto put = [&](Bytes& out, std::uint64_t v, int n) { bigEndian ? putBE(out, v, n) : putLE(out, v, n); };
    Bytes note = raw(bigEndian ? std::string_view("MM\0\x2a", 4) : std::string_view("II\x2a\0", 4));
    put(note, 8, 4);
    for (const auto& [t, type, count, v] : std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t, std::uint32_t>>{
             {0xfc00, 4, 1, 26}, {tag, 2, 16, 44}}) {
        put(note, 1, 2);
        put(note, t, 2);
        put(note, type, 2);
        put(note, count, 4);
        put(note, v, 4);
        put(note, 0, 4);
    }
    Bytes text = raw(value);
    text.resize(16, 0);
    append(note, text);
    return note;
}

// A note whose offsets count from the TIFF header, laid out twice: once to learn where it lands.
TiffBuilder fromTiffHeader(std::string_view make, std::string_view header, std::uint16_t tag, const Bytes& record,
                           bool bigEndian, std::optional<std::uint16_t> subTag = std::nullopt) {
    const auto note = [&](std::uint32_t base) { return recordNote(header, tag, record, base, bigEndian, subTag); };
    const std::uint32_t at = withMakerNote(make, note(0), bigEndian).valueOffsetOf(1, tagMakerNote);
    return withMakerNote(make, note(at), bigEndian);
}

Bytes be32(std::uint32_t v) {
    Bytes out;
    putBE(out, v, 4);
    return out;
}

Bytes utf16le(std::string_view s, std::size_t units) {
    Bytes out;
    for (char c : s) append(out, bytesOf({c, 0}));
    out.resize(2 * units, 0);
    return out;
}

TEST(SerialValue, BlanksZerosAndPlaceholdersNameNoDevice) {
    for (std::string_view v : {std::string_view(""), std::string_view("   "), std::string_view("\0\0\0\0", 4),
                               std::string_view("0"), std::string_view("0000000000"), std::string_view(" 00 0\t\0", 7),
                               std::string_view("Unknown"), std::string_view("UNKNOWN  "), std::string_view("N/A"),
                               std::string_view("none"), std::string_view("(None)\0", 7)})
        EXPECT_FALSE(isSerialValue(raw(v))) << v;
    for (std::string_view v :
         {std::string_view("G002669"), std::string_view("NO= 20025585        "), std::string_view("#00000001"),
          std::string_view("0 1"), std::string_view("N/A 2"), std::string_view("\0\0\0\x01\x22\x07", 6)})
        EXPECT_TRUE(isSerialValue(raw(v))) << v;
}

TEST(MakerNote, SerialTagsExivDecodesCountWithARealValue) {
    for (bool bigEndian : {false, true}) {
        EXPECT_EQ(risksOf(withMakerNote("Canon", canonNote(0x000C, 560018150, bigEndian), bigEndian)),
                  RiskSet{Risk::serial});
        EXPECT_EQ(risksOf(withMakerNote("Canon", canonNote(0x000C, 0, bigEndian), bigEndian)), RiskSet{});
        // SerialNumberFormat only says how the number is printed.
        EXPECT_EQ(risksOf(withMakerNote("Canon", canonNote(0x0015, 0x90000000, bigEndian), bigEndian)), RiskSet{});
    }
    struct Case {
        std::uint16_t tag;
        std::string_view value;
        RiskSet risks;
    };
    for (const Case& c : std::vector<Case>{{0x001D, "4012345", {Risk::serial}},       // SerialNumber
                                           {0x00A0, "NO= 20025585", {Risk::serial}},  // SerialNO
                                           {0x001D, "0000000", {}},
                                           {0x00A0, "Unknown", {}},
                                           {0x0002, "4012345", {}}})  // ISO, no serial
        EXPECT_EQ(risksOf(withMakerNote("NIKON CORPORATION", nikonNote(c.tag, c.value))), c.risks) << c.value;
}

TEST(MakerNote, PlainDirectoriesOfOtherVendorsAreReadHere) {
    const Bytes serial = raw(std::string_view("\0\0\0\0\0\0\0\x01\x22\x07\0\0\x03\x10\x09\x57", 16));
    for (bool bigEndian : {false, true}) {
        for (bool noteBigEndian : {false, true}) {
            EXPECT_EQ(risksOf(ricoh(serial, bigEndian, noteBigEndian)), RiskSet{Risk::serial});
            EXPECT_EQ(risksOf(ricoh(Bytes(16, 0), bigEndian, noteBigEndian)), RiskSet{});
        }
        // Motorola's offsets count from the note itself.
        const std::string_view mot("MOT\0\0\0\0\0", 8);
        EXPECT_EQ(risksOf(withMakerNote("motorola", plainNote(mot, 0x5501, raw("ZY2238TJ4V"), 0, bigEndian))),
                  RiskSet{Risk::serial});
        EXPECT_EQ(risksOf(withMakerNote("motorola", plainNote(mot, 0x5501, raw("(none)"), 0, bigEndian))), RiskSet{});
        EXPECT_EQ(risksOf(withMakerNote("motorola", plainNote(mot, 0x5500, raw("MPJ24.139"), 0, bigEndian))),
                  RiskSet{});
        // A value pointing outside the input is no finding; a note of another header is one nothing
        // here reads (below).
        EXPECT_EQ(risksOf(withMakerNote("motorola", plainNote(mot, 0x5501, raw("ZY2238TJ4V"), 1u << 20, bigEndian))),
                  RiskSet{});
    }
}

TEST(MakerNote, VendorRecordsAreReadAtTheirDocumentedPlaces) {
    // Pentax CameraInfo (0x0215): five int32u, the fifth the internal serial number.
    const auto pentaxInfo = [](std::uint32_t serial) { return join({be32(76830), be32(20070913), be32(2), be32(1),
                                                                     be32(serial)}); };
    // Nintendo CameraInfo (0x1101): 64 bytes, the serial at byte 24.
    const auto nintendoInfo = [](std::uint32_t serial) {
        Bytes info = join({raw("3DS1"), Bytes(20, 0), be32(serial)});
        info.resize(64, 0);
        return info;
    };
    // Reconyx HyperFire: the note is one record of int16u words, the serial UTF-16 at byte 42.
    const auto reconyx = [](std::string_view version, std::string_view serial) {
        Bytes note = join({raw(version), Bytes(38, 0), utf16le(serial, 15)});
        note.resize(713, 0);
        return withMakerNote("", note);
    };
    const std::string_view aoc("AOC\0MM", 6);
    const std::string_view pentax("PENTAX \0II", 10);
    const std::string_view olympus("OLYMPUS\0II\x03\0", 12);
    const std::string_view omSystem("OM SYSTEM\0\0\0II\x04\0", 16);
    const std::string_view oldOlympus("OLYMP\0\x02\0", 8);
    struct Case {
        std::string_view name;
        TiffBuilder tiff;
        RiskSet risks;
    };
    const std::vector<Case> cases = {
        {"pentax aoc", fromTiffHeader("PENTAX Corporation", aoc, 0x0215, pentaxInfo(132352), true), {Risk::serial}},
        {"pentax aoc, no serial", fromTiffHeader("PENTAX", aoc, 0x0215, pentaxInfo(0), true), {}},
        {"pentax, another record", fromTiffHeader("PENTAX", aoc, 0x0216, pentaxInfo(132352), true), {}},
        {"pentax, record too short", fromTiffHeader("PENTAX", aoc, 0x0215, Bytes(16, 1), true), {}},
        {"pentax new header", withMakerNote("RICOH IMAGING", recordNote(pentax, 0x0215, pentaxInfo(7), 0, false)),
         {Risk::serial}},
        {"nintendo", fromTiffHeader("Nintendo", "", 0x1101, nintendoInfo(0x575bbdf3), true), {Risk::serial}},
        {"nintendo, no serial", fromTiffHeader("Nintendo", "", 0x1101, nintendoInfo(0), true), {}},
        // The same directory under another make is no Nintendo note.
        {"not nintendo", fromTiffHeader("Example", "", 0x1101, nintendoInfo(0x575bbdf3), true), {}},
        {"reconyx", reconyx(std::string_view("\x01\xF1\x03\0", 4), "H500EE06130468"), {Risk::serial}},
        {"reconyx, blank serial", reconyx(std::string_view("\x01\xF1\x03\0", 4), ""), {}},
        {"reconyx, other version", reconyx(std::string_view("\x01\xF1\x09\0", 4), "H500EE06130468"), {}},
        {"olympus body", withMakerNote("OLYMPUS", recordNote(olympus, 0x2010, raw("BHP512345"), 0, false, 0x0101)),
         {Risk::serial}},
        {"olympus internal", withMakerNote("OLYMPUS", recordNote(olympus, 0x2010, raw("4011M0012"), 0, false, 0x0102)),
         {Risk::serial}},
        {"om system lens", withMakerNote("OM System", recordNote(omSystem, 0x2010, raw("ABK201234"), 0, false, 0x0202)),
         {Risk::serial}},
        // Older bodies: "OLYMP\0", the structure's byte order, offsets from the TIFF header.
        {"olympus old header", fromTiffHeader("OLYMPUS CORPORATION", oldOlympus, 0x2010, raw("143008611"), true, 0x0101),
         {Risk::serial}},
        {"olympus old header, lens", fromTiffHeader("OLYMPUS", oldOlympus, 0x2010, raw("050105886"), false, 0x0202),
         {Risk::serial}},
        {"olympus old header, model", fromTiffHeader("OLYMPUS", oldOlympus, 0x2010, raw("D4040"), false, 0x0100), {}},
        // Kodak's notes with a TIFF header of their own, under a Kodak make only.
        {"kodak", withMakerNote("EASTMAN KODAK COMPANY", kodakNote("KCXHZ81300092", true)), {Risk::serial}},
        {"kodak, little-endian", withMakerNote("Kodak", kodakNote("KCXHZ81300092", false), true), {Risk::serial}},
        {"kodak, blank", withMakerNote("EASTMAN KODAK COMPANY", kodakNote("", true)), {}},
        {"kodak, another tag", withMakerNote("EASTMAN KODAK COMPANY", kodakNote("KCXHZ81300092", true, 0xfa1d)), {}},
        {"not kodak", withMakerNote("Example", kodakNote("KCXHZ81300092", true)), {}},
        {"olympus, blank", withMakerNote("OLYMPUS", recordNote(olympus, 0x2010, Bytes(32, ' '), 0, false, 0x0101)), {}},
        {"olympus, model", withMakerNote("OLYMPUS", recordNote(olympus, 0x2010, raw("E-M5"), 0, false, 0x0100)), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(risksOf(c.tiff), c.risks) << c.name;
}

TEST(MakerNote, OnlyTheNoteOfTheExifDirectoryIsReadAndItOnlyAddsSerial) {
    const Bytes motorola = plainNote(std::string_view("MOT\0\0\0\0\0", 8), 0x5501, raw("ZY2238TJ4V"), 0, false);
    TiffBuilder inIfd0;
    inIfd0.text(0, tagMake, "motorola");
    inIfd0.entry(0, tagMakerNote, TiffBuilder::undefined, static_cast<std::uint32_t>(motorola.size()), motorola);
    EXPECT_EQ(risksOf(inIfd0), RiskSet{});
    EXPECT_EQ(risksOf(withMakerNote("motorola", motorola)), RiskSet{Risk::serial});

    TiffBuilder t = withMakerNote("Canon", canonNote(0x000C, 560018150, false));
    t.gps(0).text(0, tagCopyright, "\xC2\xA9 Example");
    EXPECT_EQ(readExif(t.build()), (ExifFindings{{Risk::gps, Risk::serial}, "\xC2\xA9 Example"}));
}

TEST(MakerNote, ExivIsHandedOnlyTheFirstBytesOfTheStructure) {
    const Bytes note = canonNote(0x000C, 560018150, false);
    const TiffBuilder near = withMakerNote("Canon", note, false, 65'000);
    ASSERT_LE(near.valueOffsetOf(1, tagMakerNote) + note.size(), 65'536u);
    EXPECT_EQ(risksOf(near), RiskSet{Risk::serial});
    // A note past them is not read, and Canon keeps serials in its notes.
    const TiffBuilder far = withMakerNote("Canon", note, false, 66'000);
    ASSERT_GT(far.valueOffsetOf(1, tagMakerNote) + note.size(), 65'536u);
    EXPECT_EQ(readExif(far.build(true)), (ExifFindings{{Risk::serial}, std::nullopt, true}));
    // Nor does exiv2 read the value of an early note that lies past those bytes: here Canon's
    // InternalSerialNumber, appended after filler that follows the note.
    for (std::uint32_t filler : {1'000u, 70'000u}) {
        const auto structure = [&](std::uint32_t valueAt) {
            TiffBuilder t = withMakerNote("Canon", canonNote(0x0096, valueAt, false, TiffBuilder::ascii, 8));
            t.entry(1, 0x9999, TiffBuilder::undefined, filler, Bytes(filler, 0x20));
            return t.build();
        };
        const auto valueAt = static_cast<std::uint32_t>(structure(0).size());
        const Bytes tiff = join({structure(valueAt), raw(std::string_view("G002669\0", 8))});
        EXPECT_EQ(readExif(tiff).risks, valueAt < 65'536 - 8 ? RiskSet{Risk::serial} : RiskSet{}) << filler;
    }
    // The notes read here are bounded by the input alone.
    EXPECT_EQ(risksOf(ricoh(raw("0123456789ABCDEF"), false, false, 100'000)), RiskSet{Risk::serial});
}

TEST(MakerNote, TruncationsThatCutTheValueFindNothing) {
    struct Case {
        Bytes tiff;
        Bytes value;
    };
    const std::vector<Case> cases = {
        {withMakerNote("NIKON", nikonNote(0x00A0, "NO= 20025585")).build(), raw("NO= 20025585")},
        {withMakerNote("Canon", canonNote(0x000C, 7, true), true).build(), bytesOf({0, 0, 0, 7})},
        {ricoh(raw("0123456789ABCDEF"), true, true).build(), raw("0123456789ABCDEF")},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(readExif(c.tiff).risks, RiskSet{Risk::serial});
        const auto at = std::search(c.tiff.begin(), c.tiff.end(), c.value.begin(), c.value.end());
        ASSERT_NE(at, c.tiff.end());
        const auto valueEnd = static_cast<std::size_t>(at - c.tiff.begin()) + c.value.size();
        for (std::size_t n = 0; n < valueEnd; ++n)
            EXPECT_EQ(readExif(Bytes(c.tiff.begin(), c.tiff.begin() + static_cast<std::ptrdiff_t>(n))), ExifFindings{})
                << n;
    }
}

TEST(MakerNote, UnreadNotesOfMakersThatKeepSerialsThereAreSaidNotRead) {
    // exiv2 decodes no note that opens with an unknown header, and none of the readers here knows it.
    const Bytes unknown = join({raw("XYZ\0\0\0\0\0"), Bytes(40, 0x11)});
    const std::string_view mot("MOT\0\0\0\0\0", 8);
    const ExifFindings notRead{{Risk::serial}, std::nullopt, true};
    struct Case {
        std::string_view name;
        TiffBuilder tiff;
        ExifFindings findings;
    };
    const std::vector<Case> cases = {
        {"canon, unknown layout", withMakerNote("Canon", unknown), notRead},
        {"pentax, unknown layout", withMakerNote("RICOH IMAGING COMPANY, LTD.", unknown), notRead},
        {"motorola, another header", withMakerNote("motorola", plainNote("XYZ\0\0\0\0\0", 0x5501, raw("ZY22"), 0, false)),
         notRead},
        // A later version of a vendor's record than the table knows.
        {"reconyx, unknown version", withMakerNote("RECONYX", join({raw("\x01\xF1\x09\0"), Bytes(709, 0)})), notRead},
        // Makers that write no serial in their notes, or no make at all.
        {"unknown maker", withMakerNote("Example", unknown), {}},
        {"no make", withMakerNote("", unknown), {}},
        // A note that was read and holds no serial is no finding.
        {"canon, read, no serial", withMakerNote("Canon", canonNote(0x0015, 0x90000000, false)), {}},
        {"motorola, read, no serial", withMakerNote("motorola", plainNote(mot, 0x5500, raw("MPJ24.139"), 0, false)), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(readExif(c.tiff.build(true)), c.findings) << c.name;

    // The JPEG block says so, and carries the serial it may hold as far as the preset keeps EXIF.
    const Bytes tiff = withMakerNote("Canon", unknown).build();
    const Bytes jpeg = join({JpegBuilder::soi(), JpegBuilder::exifSegment(tiff), JpegBuilder::imageTail()});
    const Snapshot before = audit(jpeg);
    const auto exif = std::find_if(before.blocks.begin(), before.blocks.end(),
                                   [](const Block& b) { return b.name.starts_with("APP1"); });
    ASSERT_NE(exif, before.blocks.end());
    EXPECT_EQ(exif->name, "APP1 EXIF (maker note not read)");
    EXPECT_EQ(exif->risks, std::vector<Risk>{Risk::serial});
    EXPECT_EQ(clean(jpeg, Policy::ai).report.after.risks(), std::vector<Risk>{Risk::serial});
    EXPECT_EQ(clean(jpeg, Policy::full).report.after.risks(), std::vector<Risk>{});
}

TEST(MakerNote, JpegAuditAndCleanedCopiesReportTheSerial) {
    const Bytes tiff = withMakerNote("Canon", canonNote(0x000C, 560018150, false)).build();
    const Bytes jpeg = join({JpegBuilder::soi(), JpegBuilder::exifSegment(tiff), JpegBuilder::imageTail()});
    const auto serialBlocks = [](const Snapshot& s) {
        std::vector<std::string> out;
        for (const Block& b : s.blocks)
            if (std::find(b.risks.begin(), b.risks.end(), Risk::serial) != b.risks.end()) out.push_back(b.name);
        return out;
    };
    EXPECT_EQ(serialBlocks(audit(jpeg)), std::vector<std::string>{"APP1 EXIF"});
    // The AI preset keeps EXIF, so its copy still carries the serial and says so.
    EXPECT_EQ(serialBlocks(clean(jpeg, Policy::ai).report.after), std::vector<std::string>{"APP1 EXIF"});
    EXPECT_TRUE(serialBlocks(clean(jpeg, Policy::full).report.after).empty());
}

}  // namespace
