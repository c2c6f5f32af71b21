// Builds the copyright-only units that replace all metadata under the rights policy.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "Crc32.h"
#include "Limits.h"
#include "NimbrelEngine.h"
#include "containers/Containers.h"

namespace NimbrelEngine {
namespace {

// The explicit length of 6 keeps the two trailing NULs, which a view built from the bare literal
// would cut off.
constexpr std::string_view exifIdentifier{"Exif\0\0", 6};

void appendText(Bytes& out, std::string_view text) {
    const ByteSpan bytes = asBytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendLE16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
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

Bytes copyrightTIFF(std::string_view copyright) {
    // The count field is 32 bits; the cleaner never comes near it (rights limit 4096 bytes).
    if (copyright.size() >= std::numeric_limits<std::uint32_t>::max()) throw ImageError(ImageError::large);
    // The count includes the terminating NUL, as TIFF asks for ASCII values; the check above keeps
    // the + 1 from wrapping to 0.
    const auto n = static_cast<std::uint32_t>(copyright.size() + 1);
    // Header 8 + entry count 2 + one entry 12 + next-directory offset 4 = 26, the first byte after
    // the directory.
    constexpr std::uint32_t valueOffset = 26;

    Bytes out;
    out.reserve(valueOffset + n);
    appendText(out, "II");
    appendLE16(out, 42);
    appendLE32(out, 8);
    appendLE16(out, 1);
    appendLE16(out, 0x8298);
    appendLE16(out, 2);
    appendLE32(out, n);
    // TIFF stores a value of at most four bytes in the offset field itself. "abc" gives n = 4 and
    // stays inline, while "abcd" gives n = 5 and goes to offset 26.
    if (n > 4) {
        appendLE32(out, valueOffset);
        appendLE32(out, 0);
        appendText(out, copyright);
        out.push_back(0);
    } else {
        appendText(out, copyright);
        // The zeros serve as terminator and padding: "ab" gets two, an empty text gets four. At
        // most three characters reach this branch, so the difference stays positive.
        out.resize(out.size() + (4 - copyright.size()), 0);
        appendLE32(out, 0);
    }
    return out;
}

Bytes pngChunk(std::string_view type, ByteSpan payload) {
    // A chunk type is exactly four bytes; a chunk length is at most 2^31 - 1.
    if (type.size() != 4) throw std::logic_error("a PNG chunk type is four bytes");
    if (payload.size() > std::uint32_t{0x7FFF'FFFF}) throw ImageError(ImageError::large);

    Bytes out;
    out.reserve(12 + payload.size());
    appendBE32(out, static_cast<std::uint32_t>(payload.size()));
    appendText(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    // The CRC covers type and payload but not the length, hence the skipped four bytes. It is
    // computed before its own bytes are appended.
    appendBE32(out, crc32(ByteSpan(out).subspan(4)));
    return out;
}

Bytes pngCopyrightUnit(std::string_view copyright) {
    Bytes payload;
    appendText(payload, "Copyright");
    // These five zeros end the keyword, mark the text as uncompressed (flag and method), and end
    // an empty language tag and an empty translated keyword.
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
    // The segment length counts its own two bytes but not the marker. A 10-character text makes a
    // TIFF of 26 + 11 = 37 bytes and a length of 2 + 6 + 37 = 45.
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
    // RIFF chunks start at even offsets, so an odd payload gets a pad byte that the size field
    // written above leaves out.
    if (payload.size() % 2 != 0) out.push_back(0);
    return out;
}

Bytes webpCopyrightUnit(std::string_view copyright) { return webpChunk("EXIF", copyrightTIFF(copyright)); }

Bytes copyrightBlock(std::string_view copyright, ContainerKind kind) {
    // The cleaner checks the rights limit first; a longer text would overflow a JPEG segment.
    if (static_cast<std::int64_t>(copyright.size()) > limits::rightsBytes) throw ImageError(ImageError::large);
    return containerFormat(kind).copyrightUnit(copyright);
}

}  // namespace NimbrelEngine
