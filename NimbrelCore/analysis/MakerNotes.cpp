// Serial values and the plain-directory maker notes read without exiv2.
#include "analysis/MakerNotes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Limits.h"
#include "analysis/TextHelpers.h"

namespace NimbrelEngine {
namespace {

// Texts cameras and editors write where they have no serial number, compared in lower case.
constexpr std::array<std::string_view, 4> placeholders = {"unknown", "n/a", "none", "(none)"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// A vendor's maker note that is a directory of 12-byte entries, 8 bytes after a header of its own.
struct PlainMakerNote {
    std::string_view header;
    bool offsetsFromNote;  // value offsets count from the note's first byte, else from the TIFF header
    std::uint16_t serialTag;
};

constexpr std::int64_t directoryAt = 8;
constexpr std::int64_t entryBytes = 12;

// Headers are compared without regard to letter case ("Ricoh" and "RICOH" both occur).
constexpr std::array<PlainMakerNote, 2> plainMakerNotes = {{
    {"ricoh", false, 0x0005},                      // Ricoh, tag 0x0005: the camera's serial number, 16 bytes
    {std::string_view("mot\0", 4), true, 0x5501},  // Motorola, tag 0x5501: SerialNumber, ASCII
}};

bool beginsWith(ByteView note, std::string_view header) {
    const std::string_view text = note.text();
    return text.size() >= header.size() &&
           std::equal(header.begin(), header.end(), text.begin(), [](char h, char c) { return h == asciiLower(c); });
}

// Both byte orders are written by these vendors: the one in which the entries fit inside the note,
// the structure's own first.
std::optional<bool> directoryOrder(ByteView note, bool bigEndian) {
    for (bool order : {bigEndian, !bigEndian}) {
        const std::int64_t count = note.u16(directoryAt, order).value_or(0);
        if (count > 0 && (note.size() - directoryAt - 2) / entryBytes >= count) return order;
    }
    return std::nullopt;
}

}  // namespace

bool isSerialValue(ByteSpan value) {
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    if (std::all_of(text.begin(), text.end(), [](char c) { return isBlank(c) || c == '0'; })) return false;
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    std::string trimmed(first, last);
    std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(), asciiLower);
    return std::find(placeholders.begin(), placeholders.end(), trimmed) == placeholders.end();
}

NoteSerial plainMakerNoteSerial(ByteView tiff, std::int64_t start, std::int64_t length, bool bigEndian) {
    const auto note = tiff.sub(start, length);
    if (!note) return NoteSerial::notRead;
    const auto vendor = std::find_if(plainMakerNotes.begin(), plainMakerNotes.end(),
                                     [&](const PlainMakerNote& v) { return beginsWith(*note, v.header); });
    if (vendor == plainMakerNotes.end()) return NoteSerial::notRead;
    const auto order = directoryOrder(*note, bigEndian);
    if (!order) return NoteSerial::notRead;
    const std::int64_t count = note->u16(directoryAt, *order).value_or(0);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t e = directoryAt + 2 + entryBytes * k;
        if (note->u16(e, *order) != vendor->serialTag) continue;
        const std::uint16_t type = note->u16(e + 2, *order).value_or(0);
        const std::int64_t bytes = note->u32(e + 4, *order).value_or(0);
        if ((type != 1 && type != 2 && type != 7) || bytes > limits::makerNoteValueBytes) continue;
        const std::int64_t offset = note->u32(e + 8, *order).value_or(0);
        const std::int64_t at = bytes < 5 ? start + e + 8 : (vendor->offsetsFromNote ? start : 0) + offset;
        if (const auto value = tiff.sub(at, bytes); value && isSerialValue(value->span())) return NoteSerial::found;
    }
    return NoteSerial::none;
}

}  // namespace NimbrelEngine
