// Serial numbers in camera makers' notes: which values name a device, and the notes of vendors
// that exiv2 does not decode but that are plain TIFF directories.
#pragma once

#include <cstdint>

#include "ByteView.h"

namespace NimbrelEngine {

// True when a serial number value names a device: neither empty, nor made only of blanks, NULs
// and zeros, nor a placeholder such as "Unknown" or "N/A".
bool isSerialValue(ByteSpan value);

// True when the maker note at [start, start + length) of the TIFF structure is a plain directory
// of a vendor listed here and that vendor's serial number tag holds a serial value.
bool plainMakerNoteSerial(ByteView tiff, std::int64_t start, std::int64_t length, bool bigEndian);

}  // namespace NimbrelEngine
