// A WebP clean copy's fix-ups: its RIFF size and its VP8X metadata flags follow the chunks kept.
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

constexpr std::uint8_t exifFlag = 0x08;
constexpr std::uint8_t xmpFlag = 0x04;
// The flags byte follows the chunk's FourCC and size.
constexpr std::size_t vp8xFlagsOffset = 8;

}  // namespace

void finishWebPCopy(CopyUnits& copy) {
    std::uint8_t flags = 0;
    std::optional<std::size_t> vp8x;
    // Every unit is a whole chunk (or the RIFF header), so its FourCC says what it is.
    for (std::size_t i = 0; i < copy.units.size(); ++i) {
        const ByteView unit(copy.units[i]);
        if (unit.matches(0, "VP8X")) vp8x = i;
        else if (unit.matches(0, "EXIF")) flags |= exifFlag;
        else if (unit.matches(0, "XMP ")) flags |= xmpFlag;
    }
    // The RIFF header is always the first, kept unit.
    if (copy.units.empty() || copy.units[0].size() < 8) throw std::logic_error("a WebP copy without its RIFF header");
    const auto riffSize = static_cast<std::uint32_t>(copy.bytes() - 8);
    Bytes header(copy.units[0].begin(), copy.units[0].end());
    for (std::size_t i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    copy.units[0] = copy.make(std::move(header));
    // Only the EXIF and XMP bits are rewritten; colour profile, alpha, animation and reserved bits stay.
    if (vp8x && copy.units[*vp8x].size() > vp8xFlagsOffset) {
        Bytes chunk(copy.units[*vp8x].begin(), copy.units[*vp8x].end());
        chunk[vp8xFlagsOffset] = static_cast<std::uint8_t>((chunk[vp8xFlagsOffset] & ~(exifFlag | xmpFlag)) | flags);
        copy.units[*vp8x] = copy.make(std::move(chunk));
    }
}

}  // namespace NimbrelEngine
