#include "codec/MakerNoteSerials.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <string>

#include "Limits.h"
#include "analysis/MakerNotes.h"
#include "codec/CodecParts.h"

namespace NimbrelEngine::codec {
namespace {

// SerialNumber, InternalSerialNumber, SerialNO, LensSerialNumber and the like; SerialNumberFormat
// only says how the number is printed.
bool namesSerial(const std::string& tagName) {
    return tagName.find("Serial") != std::string::npos && !tagName.ends_with("Format");
}

bool holdsSerial(const Exiv2::Exifdatum& datum) {
    const long size = datum.size();
    // Tested before any copy or text conversion, so an oversized value counts as no serial.
    if (size > limits::makerNoteValueBytes) return false;
    switch (datum.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::unsignedByte:
    case Exiv2::signedByte:
    case Exiv2::undefined: {
        // A negative size would turn into a huge unsigned length, so it is raised to zero.
        Bytes raw(static_cast<std::size_t>(std::max(size, 0L)));
        if (!raw.empty()) datum.copy(raw.data(), Exiv2::littleEndian);
        return isSerialValue(raw);
    }
    // Numbers are judged by their printed digits: an integer 123456 is tested as that text, not as
    // its binary bytes.
    default: return isSerialValue(asBytes(datum.toString()));
    }
}

}  // namespace

NoteSerial makerNoteSerial(ByteSpan tiff) {
    const Exiv2Decode decoding;
    const auto size = std::min(tiff.size(), static_cast<std::size_t>(limits::makerNoteExifBytes));
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                  static_cast<std::uint32_t>(size));
        NoteSerial result = NoteSerial::notRead;
        for (const Exiv2::Exifdatum& datum : exif) {
            // exiv2 files a note it decodes under the vendor's group. One it cannot decode stays
            // whole as the EXIF directory's MakerNote entry, with only its offset and byte order
            // in the "MakerNote" group.
            const std::string group = datum.groupName();
            if (!Exiv2::ExifTags::isMakerGroup(group) || group == "MakerNote") continue;
            result = NoteSerial::none;
            if (namesSerial(datum.tagName()) && holdsSerial(datum)) return NoteSerial::found;
        }
        return result;
    } catch (const std::bad_alloc&) {
        throw;  // not read for want of memory says nothing about the file
    } catch (...) {
        return NoteSerial::notRead;
    }
}

}  // namespace NimbrelEngine::codec
