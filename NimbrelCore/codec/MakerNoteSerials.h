// Serial numbers in the maker notes exiv2 decodes. The EXIF reader reaches exiv2 only through
// this function, which names no library.
#pragma once

#include "analysis/MakerNotes.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine::codec {

// Whether exiv2 decodes a maker note in the TIFF structure (no EXIF identifier in front): notRead
// when it decodes none (an unknown vendor, a damaged note, or whatever exiv2 throws), found when
// a tag of the note named for a serial number holds a serial value. Hands exiv2 at most the first
// limits::makerNoteExifBytes bytes. Throws only std::bad_alloc.
NoteSerial makerNoteSerial(ByteSpan tiff);

}  // namespace NimbrelEngine::codec
