// Serial numbers that camera makers keep inside binary records of their maker notes, where exiv2
// either does not look or does not call the value a serial number.
#pragma once

#include <cstdint>
#include <string_view>

#include "ByteView.h"
#include "analysis/MakerNotes.h"

namespace NimbrelEngine {

// Whether the maker note at [start, start + length) of the TIFF structure belongs to a vendor of
// the record table and could be read (notRead otherwise), and whether the serial field of that
// vendor's record holds a serial. `make` is IFD0's Make text (empty when absent), which names the
// vendors whose note carries no header of its own.
NoteSerial vendorRecordSerial(ByteView tiff, std::int64_t start, std::int64_t length, bool bigEndian, std::string_view make);

// True when IFD0's Make names a maker whose cameras keep a serial number in their maker note, so
// that a note nothing here could read may hold one.
bool makerKeepsSerialInNote(std::string_view make);

}  // namespace NimbrelEngine
