// Serial numbers that camera makers keep inside binary records of their maker notes, where exiv2
// either does not look or does not call the value a serial number.
#pragma once

#include <cstdint>
#include <string_view>

#include "ByteView.h"

namespace NimbrelEngine {

// True when the maker note at [start, start + length) of the TIFF structure belongs to a vendor of
// the record table and the serial field of that vendor's record holds a serial. `make` is IFD0's
// Make text (empty when absent), which names the vendors whose note carries no header of its own.
bool vendorRecordSerial(ByteView tiff, std::int64_t start, std::int64_t length, bool bigEndian, std::string_view make);

}  // namespace NimbrelEngine
