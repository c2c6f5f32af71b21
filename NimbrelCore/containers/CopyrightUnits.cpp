// Each walked container's copyright-only unit, which replaces all metadata under the rights policy,
// and the chunk framing it is written in.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "Crc32.h"
#include "Limits.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {
namespace {

// The explicit length keeps both trailing NULs; built from the bare literal, the view would end at
// the first one and hold four bytes.
constexpr std::string_view exifIdentifier{"Exif\0\0", 6};

void appendText(Bytes& out, std::string_view text) {
    const ByteSpan bytes = asBytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendLE32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void appendBE16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void appendBE32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

Bytes pngChunk(std::string_view type, ByteSpan payload) {
    // A chunk type is exactly four bytes; a chunk length is at most 2^31 - 1.
    if (type.size() != 4) throw std::logic_error("a PNG chunk type is four bytes");
    if (payload.size() > std::uint32_t{0x7FFF'FFFF}) throw ImageError(ImageError::large);

    Bytes out;
    // Twelve bytes of framing: length, type and CRC, four each.
    out.reserve(12 + payload.size());
    appendBE32(out, static_cast<std::uint32_t>(payload.size()));
    appendText(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    // The CRC covers type and payload but not the length field, so the first four bytes are
    // skipped. It is computed before its own bytes are appended.
    appendBE32(out, crc32(ByteSpan(out).subspan(4)));
    return out;
}

Bytes pngCopyrightUnit(std::string_view copyright) {
    Bytes payload;
    appendText(payload, "Copyright");
    // Five zeros: the keyword's terminator, compression flag 0 (plain text), compression method 0,
    // then the terminators of an empty language tag and an empty translated keyword.
    payload.resize(payload.size() + 5, 0);
    appendText(payload, copyright);
    return pngChunk("iTXt", payload);
}

Bytes jpegCopyrightUnit(std::string_view copyright) {
    const Bytes tiff = copyrightTIFF(copyright);
    Bytes out;
    out.reserve(4 + exifIdentifier.size() + tiff.size());
    out.push_back(0xFF);
    out.push_back(0xE1);
    // The segment length counts its own two bytes but not the marker: a 100-byte TIFF gives 2 + 6
    // + 100 = 108, written 00 6C. The TIFF may take at most 65527 bytes, or the cast would wrap.
    appendBE16(out, static_cast<std::uint16_t>(2 + exifIdentifier.size() + tiff.size()));
    appendText(out, exifIdentifier);
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

Bytes webpChunk(std::string_view type, ByteSpan payload) {
    if (type.size() != 4) throw std::logic_error("a RIFF chunk type is four bytes");
    if (payload.size() > std::uint32_t{0xFFFF'FFFE}) throw ImageError(ImageError::large);
    Bytes out;
    out.reserve(9 + payload.size());
    appendText(out, type);
    appendLE32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // The pad byte is not counted in the size field: a 5-byte payload records 5 and takes 8 + 5 +
    // 1 = 14 bytes.
    if (payload.size() % 2 != 0) out.push_back(0);
    return out;
}

// The TIFF goes in bare, without the identifier that the JPEG segment puts before it.
Bytes webpCopyrightUnit(std::string_view copyright) { return webpChunk("EXIF", copyrightTIFF(copyright)); }

Bytes copyrightBlock(std::string_view copyright, ContainerKind kind) {
    // The cleaner checks the rights limit first; a longer text would overflow a JPEG segment.
    if (static_cast<std::int64_t>(copyright.size()) > limits::rightsBytes) throw ImageError(ImageError::large);
    return containerFormat(kind).copyrightUnit(copyright);
}

}  // namespace NimbrelEngine
