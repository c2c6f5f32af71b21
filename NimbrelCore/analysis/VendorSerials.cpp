// The vendor record table: maker notes whose serial number sits inside a binary record, or in a
// sub-directory, read by a bounded walk of our own.
#include "analysis/VendorSerials.h"

#include <algorithm>
#include <array>
#include <optional>

#include "Limits.h"
#include "analysis/MakerNotes.h"
#include "analysis/TextHelpers.h"

namespace NimbrelEngine {
namespace {

enum class Form {
    integer32,  // a 4-byte number; 0 means the camera wrote none
    text,       // bytes judged by isSerialValue (UTF-16 with NUL high bytes included)
};

enum class Where {
    record,        // bytes at `offset` inside the value of the directory entry `recordTag`
    subDirectory,  // the value of entry `tag` of the sub-directory the entry `recordTag` points at
    note,          // bytes at `offset` of the note itself, which is one record with no directory
};

struct SerialField {
    Where where;
    std::uint16_t recordTag;
    std::int64_t offset;  // the byte offset inside the record, or the tag inside the sub-directory
    std::int64_t bytes;
    Form form;
};

// How a vendor's note is told apart and laid out. A note is the vendor's when it begins with
// `header` and IFD0's Make contains `make` (any letter case); an empty one of the two asks nothing.
struct VendorNote {
    std::string_view header;
    std::string_view make;
    std::int64_t orderAt;      // where "II" or "MM" sits; -1, or any other mark: the TIFF structure's order
    std::int64_t directoryAt;  // where the note's directory starts (unused for Where::note)
    bool offsetsFromNote;      // value offsets count from the note's first byte, else from the TIFF header
    std::array<std::optional<SerialField>, 3> fields;
};

using std::string_view_literals::operator""sv;

// The layouts below are taken from exiftool's tag documentation (Image::ExifTool::TagNames), named
// per vendor; what is documented there as a serial number and nothing else is read.
const std::array<VendorNote, 10> vendorNotes = {{
    // Pentax, "AOC\0" notes: Image::ExifTool::Pentax CameraInfo (tag 0x0215), index 4 of int32u
    // values, InternalSerialNumber.
    {"AOC\0"sv, {}, 4, 6, false, {SerialField{Where::record, 0x0215, 16, 4, Form::integer32}}},
    // Pentax, "PENTAX \0" notes (newer bodies), the same record; offsets count from the note.
    {"PENTAX \0"sv, {}, 8, 10, true, {SerialField{Where::record, 0x0215, 16, 4, Form::integer32}}},
    // Nintendo (3DS), a bare directory: Image::ExifTool::Nintendo CameraInfo (tag 0x1101), byte 24,
    // InternalSerialNumber, undef[4].
    {{}, "nintendo", -1, 0, false, {SerialField{Where::record, 0x1101, 24, 4, Form::integer32}}},
    // Reconyx HyperFire (HC500, HC600, PC900): Image::ExifTool::Reconyx Main, a record of int16u
    // words opening with version 0xF101 and firmware 2 or 3; word 21, SerialNumber, undef[30]
    // holding UTF-16 text.
    {"\x01\xF1\x02\x00"sv, {}, -1, 0, false, {SerialField{Where::note, 0, 42, 30, Form::text}}},
    {"\x01\xF1\x03\x00"sv, {}, -1, 0, false, {SerialField{Where::note, 0, 42, 30, Form::text}}},
    // Olympus, "OLYMPUS\0" notes: Image::ExifTool::Olympus Equipment (tag 0x2010), SerialNumber
    // 0x0101, InternalSerialNumber 0x0102, LensSerialNumber 0x0202, each string[32].
    {"OLYMPUS\0"sv, {}, 8, 12, true,
     {SerialField{Where::subDirectory, 0x2010, 0x0101, 32, Form::text},
      SerialField{Where::subDirectory, 0x2010, 0x0102, 32, Form::text},
      SerialField{Where::subDirectory, 0x2010, 0x0202, 32, Form::text}}},
    // Older Olympus bodies (E-1, E-300 and the like), "OLYMP\0" and a version: the same Equipment
    // directory, held as an undefined block, in the TIFF structure's order, its offsets counting
    // from the TIFF header.
    {"OLYMP\0"sv, {}, -1, 8, false,
     {SerialField{Where::subDirectory, 0x2010, 0x0101, 32, Form::text},
      SerialField{Where::subDirectory, 0x2010, 0x0102, 32, Form::text},
      SerialField{Where::subDirectory, 0x2010, 0x0202, 32, Form::text}}},
    // OM System, the same notes under a longer header.
    {"OM SYSTEM\0\0\0"sv, {}, 12, 16, true,
     {SerialField{Where::subDirectory, 0x2010, 0x0101, 32, Form::text},
      SerialField{Where::subDirectory, 0x2010, 0x0102, 32, Form::text},
      SerialField{Where::subDirectory, 0x2010, 0x0202, 32, Form::text}}},
    // Kodak notes that open with a TIFF header of their own (the M380, M1033, V1073, Z1012, Z1085
    // and the like): Image::ExifTool::MakerNotes MakerNoteKodak8c and Kodak Type8. Offsets count
    // from the note; SubIFD0 (0xfc00) holds SerialNumber 0xfa19, string[16] (Kodak SubIFD0).
    {"MM\0\x2a\0\0\0\x08"sv, "kodak", 0, 8, true,
     {SerialField{Where::subDirectory, 0xfc00, 0xfa19, 16, Form::text}}},
    {"II\x2a\0\x08\0\0\0"sv, "kodak", 0, 8, true,
     {SerialField{Where::subDirectory, 0xfc00, 0xfa19, 16, Form::text}}},
}};

// Makers whose maker notes hold a serial number in the note's main layout, by the start of IFD0's
// Make in lower case; their notes are listed with a serial number tag in exiftool's tag
// documentation: Canon 0x000C, Nikon 0x001D, Pentax 0x0229 (Asahi and Ricoh Imaging bodies),
// Olympus and OM Digital Equipment 0x0101, Panasonic 0x0025 and its Leica tables, FujiFilm 0x0010,
// Sigma 0x0002, and the vendors of the record and plain-directory tables. Makers whose serial sits
// only in the notes of some models (Kodak, Samsung, Sony, older Ricoh) are left out: an unread
// note of theirs most likely holds none.
constexpr std::array<std::string_view, 14> serialMakers = {
    "canon",     "nikon", "pentax",   "asahi", "ricoh imaging", "olympus",  "om digital",
    "panasonic", "leica", "fujifilm", "sigma", "nintendo",      "reconyx", "motorola",
};

constexpr std::int64_t entryBytes = 12;

std::int64_t typeBytes(std::uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

bool beginsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char c) { return p == asciiLower(c); });
}

bool containsFolded(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char c, char p) { return asciiLower(c) == p; }) != text.end();
}

// One TIFF-style directory: where it lies, its byte order and what its value offsets count from,
// all as positions in the TIFF structure.
struct Directory {
    ByteView tiff;
    std::int64_t at;
    bool bigEndian;
    std::int64_t base;

    // True when the directory's entry count can be read and its entries lie inside the structure.
    bool readable() const {
        const auto count = tiff.u16(at, bigEndian);
        return count && (tiff.size() - at - 2) / entryBytes >= std::int64_t{*count};
    }

    // The entry `tag`, its value's bytes; nullopt when the entry is missing, of an unknown type or
    // its value lies outside the structure. The entry count is trusted only as far as it fits.
    std::optional<ByteView> value(std::uint16_t tag) const {
        const std::int64_t count = tiff.u16(at, bigEndian).value_or(0);
        if ((tiff.size() - at - 2) / entryBytes < count) return std::nullopt;
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t e = at + 2 + entryBytes * k;
            if (tiff.u16(e, bigEndian) != tag) continue;
            const std::int64_t bytes =
                typeBytes(tiff.u16(e + 2, bigEndian).value_or(0)) * std::int64_t{tiff.u32(e + 4, bigEndian).value_or(0)};
            if (bytes == 0) return std::nullopt;
            return tiff.sub(bytes < 5 ? e + 8 : base + std::int64_t{tiff.u32(e + 8, bigEndian).value_or(0)}, bytes);
        }
        return std::nullopt;
    }

    // The directory the entry `tag` points at (an IFD, a long or an undefined block holding one).
    std::optional<Directory> subDirectory(std::uint16_t tag) const {
        const std::int64_t count = tiff.u16(at, bigEndian).value_or(0);
        if ((tiff.size() - at - 2) / entryBytes < count) return std::nullopt;
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t e = at + 2 + entryBytes * k;
            if (tiff.u16(e, bigEndian) != tag) continue;
            const std::int64_t sub = base + std::int64_t{tiff.u32(e + 8, bigEndian).value_or(0)};
            if (!tiff.contains(sub, 2)) return std::nullopt;
            return Directory{tiff, sub, bigEndian, base};
        }
        return std::nullopt;
    }
};

bool holdsSerial(ByteView value, Form form, bool bigEndian) {
    if (value.size() > limits::makerNoteValueBytes) return false;
    if (form == Form::integer32) return value.u32(0, bigEndian).value_or(0) != 0;
    return isSerialValue(value.span());
}

bool fieldSerial(ByteView note, const Directory& directory, const SerialField& field) {
    switch (field.where) {
    case Where::note: {
        const auto bytes = note.sub(field.offset, field.bytes);
        return bytes && holdsSerial(*bytes, field.form, directory.bigEndian);
    }
    case Where::record: {
        const auto record = directory.value(field.recordTag);
        const auto bytes = record ? record->sub(field.offset, field.bytes) : std::nullopt;
        return bytes && holdsSerial(*bytes, field.form, directory.bigEndian);
    }
    case Where::subDirectory: {
        const auto sub = directory.subDirectory(field.recordTag);
        const auto value = sub ? sub->value(static_cast<std::uint16_t>(field.offset)) : std::nullopt;
        // A string longer than documented is still read, up to the common cap on serial values.
        return value && holdsSerial(*value, field.form, directory.bigEndian);
    }
    }
    return false;
}

}  // namespace

NoteSerial vendorRecordSerial(ByteView tiff, std::int64_t start, std::int64_t length, bool bigEndian,
                              std::string_view make) {
    const auto note = tiff.sub(start, length);
    if (!note) return NoteSerial::notRead;
    const auto vendor = std::find_if(vendorNotes.begin(), vendorNotes.end(), [&](const VendorNote& v) {
        return (v.header.empty() || note->matches(0, v.header)) && (v.make.empty() || containsFolded(make, v.make));
    });
    if (vendor == vendorNotes.end()) return NoteSerial::notRead;
    bool order = bigEndian;
    if (vendor->orderAt >= 0) {
        if (note->matches(vendor->orderAt, "MM")) order = true;
        else if (note->matches(vendor->orderAt, "II")) order = false;
    }
    const Directory directory{tiff, start + vendor->directoryAt, order, vendor->offsetsFromNote ? start : 0};
    if (std::any_of(vendor->fields.begin(), vendor->fields.end(),
                    [&](const auto& field) { return field && fieldSerial(*note, directory, *field); }))
        return NoteSerial::found;
    // A note of one record is read when it is long enough to hold the serial field; a directory,
    // when its entries fit.
    const SerialField& first = *vendor->fields.front();
    const bool read = first.where == Where::note ? note->contains(first.offset, first.bytes) : directory.readable();
    return read ? NoteSerial::none : NoteSerial::notRead;
}

bool makerKeepsSerialInNote(std::string_view make) {
    return std::any_of(serialMakers.begin(), serialMakers.end(),
                       [&](std::string_view maker) { return beginsWithFolded(make, maker); });
}

}  // namespace NimbrelEngine
