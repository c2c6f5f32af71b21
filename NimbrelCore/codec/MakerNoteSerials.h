// Serial numbers in the maker notes exiv2 decodes. The EXIF reader reaches exiv2 only through
// this function, which names no library.
#pragma once

#include "NimbrelEngine.h"

namespace NimbrelEngine::codec {

// True when exiv2 decodes a maker note in the TIFF structure (no EXIF identifier in front) and a
// tag of it named for a serial number holds a serial value. Hands exiv2 at most the first
// limits::makerNoteExifBytes bytes; whatever exiv2 throws means no serial. Never throws.
bool makerNoteSerial(ByteSpan tiff);

}  // namespace NimbrelEngine::codec
