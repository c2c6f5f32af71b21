// Serial numbers in camera makers' notes: which values name a device, and the notes of vendors
// that exiv2 does not decode but that are plain TIFF directories.
#pragma once

#include <cstdint>

#include "ByteView.h"

namespace NimbrelEngine {

// What reading a maker note for a serial number came to. Ordered: a reader that found a serial
// outranks one that read the note and found none, which outranks one that could not read it.
enum class NoteSerial : std::uint8_t {
    notRead = 0,  // the note is not one this reader knows, or its layout is damaged
    none = 1,     // the note was read and names no device
    found = 2,    // a serial number field holds a serial
};

// True when a serial number value names a device: neither empty, nor made only of blanks, NULs
// and zeros, nor a placeholder such as "Unknown" or "N/A".
bool isSerialValue(ByteSpan value);

// Whether the maker note at [start, start + length) of the TIFF structure is a plain directory
// of a vendor listed here (notRead otherwise), and whether that vendor's serial number tag holds
// a serial value.
NoteSerial plainMakerNoteSerial(ByteView tiff, std::int64_t start, std::int64_t length, bool bigEndian);

}  // namespace NimbrelEngine
