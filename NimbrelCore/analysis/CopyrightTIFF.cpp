// The minimal TIFF structure that carries only a copyright, as EXIF holds it: what the copyright-only
// units of every container wrap.
#include <cstdint>
#include <limits>
#include <string_view>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {
namespace {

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

}  // namespace

Bytes copyrightTIFF(std::string_view copyright) {
    // The count field is 32 bits; the cleaner never comes near it (rights limit 4096 bytes).
    if (copyright.size() >= std::numeric_limits<std::uint32_t>::max()) throw ImageError(ImageError::large);
    const auto n = static_cast<std::uint32_t>(copyright.size() + 1);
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
    if (n > 4) {
        appendLE32(out, valueOffset);
        appendLE32(out, 0);
        appendText(out, copyright);
        out.push_back(0);
    } else {
        appendText(out, copyright);
        out.resize(out.size() + (4 - copyright.size()), 0);
        appendLE32(out, 0);
    }
    return out;
}

}  // namespace NimbrelEngine
