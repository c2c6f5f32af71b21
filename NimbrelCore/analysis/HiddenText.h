// Text that image generators hide in the least-significant bits of the pixels: a 15-byte
// signature, a 32-bit big-endian length in bits, then the text (gzip for the "comp" schemes),
// read from the pixels column by column (x outer, y inner). The alpha schemes take one bit per
// pixel from alpha; the RGB schemes three, from red, green and blue in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

enum class HiddenChannels : std::uint8_t { alpha, rgb };

// What an image offers the reader.
struct PixelShape {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool alpha = false;   // an alpha sample per pixel, stored losslessly
    bool colour = false;  // red, green and blue samples, stored losslessly
};

// The samples of the first `pixels` pixels in column order (x outer, y inner), four bytes per
// pixel: red, green, blue, alpha (grey gives all three colours; only the channels the shape has
// are read); a 16-bit sample gives its high byte. nullopt when the pixels cannot be decoded.
using LeadingSamples = std::function<std::optional<Bytes>(std::int64_t pixels)>;
inline constexpr std::int64_t bytesPerSampledPixel = 4;

struct HiddenText {
    HiddenChannels channels = HiddenChannels::alpha;
    // The leading pixels (column order) whose low bits hold the signature, the length and the
    // text, at most all of them: those a clean copy rewrites.
    std::int64_t pixels = 0;
    RiskSet risks;
    // The text, when it fits the image, within limits::hiddenTextBytes, and inflates.
    std::optional<std::string> text;
};

// The hidden text of an image, or nullopt when its first pixels spell no signature.
std::optional<HiddenText> findHiddenText(const PixelShape& shape, const LeadingSamples& samples);

// How many leading pixels of row `y` (counted from x = 0) lie among the first `pixels` pixels
// of an image `height` rows tall in column order.
constexpr std::int64_t leadingColumns(std::int64_t pixels, std::int64_t height, std::int64_t y) {
    return y < pixels ? (pixels - y + height - 1) / height : 0;
}

// A low bit that spells nothing: alpha becomes odd (a generator's 254 its original opaque 255),
// red, green and blue even.
constexpr std::uint8_t erasedAlpha(std::uint8_t sample) { return static_cast<std::uint8_t>(sample | 1u); }
constexpr std::uint8_t erasedColour(std::uint8_t sample) { return static_cast<std::uint8_t>(sample & 0xFEu); }

}  // namespace NimbrelEngine
