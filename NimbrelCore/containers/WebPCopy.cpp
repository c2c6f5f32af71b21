// A WebP clean copy's fix-ups: its RIFF size and its VP8X metadata flags follow the chunks kept.
#include <cstdint>
#include <optional>

#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

constexpr std::uint8_t exifFlag = 0x08;
constexpr std::uint8_t xmpFlag = 0x04;
// The flags byte follows the chunk's FourCC and size.
constexpr std::size_t vp8xFlagsOffset = 8;

}  // namespace

void finishWebPCopy(Bytes& copy, std::span<const std::size_t> unitStarts) {
    std::uint8_t flags = 0;
    std::optional<std::size_t> vp8xFlagsAt;
    const ByteView units(copy);
    // Every unit is a whole chunk (or the RIFF header), so its FourCC says what it is.
    for (const std::size_t start : unitStarts) {
        const auto at = static_cast<std::int64_t>(start);
        if (units.matches(at, "VP8X")) vp8xFlagsAt = start + vp8xFlagsOffset;
        else if (units.matches(at, "EXIF")) flags |= exifFlag;
        else if (units.matches(at, "XMP ")) flags |= xmpFlag;
    }
    // The RIFF header is always the first, kept unit, so bytes 4 to 7 exist.
    const auto riffSize = static_cast<std::uint32_t>(copy.size() - 8);
    for (std::size_t i = 0; i < 4; ++i) copy[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    // Only the EXIF and XMP bits are rewritten; colour profile, alpha, animation and reserved bits stay.
    if (vp8xFlagsAt && *vp8xFlagsAt < copy.size())
        copy[*vp8xFlagsAt] = static_cast<std::uint8_t>((copy[*vp8xFlagsAt] & ~(exifFlag | xmpFlag)) | flags);
}

}  // namespace NimbrelEngine
