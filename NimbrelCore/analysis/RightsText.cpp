#include "Limits.h"
#include "analysis/UnicodeModule.h"
#include "analysis/Utf8.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {
namespace {

// White space, line breaks (Z*, which with Cc covers U+0009..U+000D and U+0085), controls, formats.
bool trimmable(const utf8::Decoded& d) {
    if (!d.wellFormed) return false;
    // In ASCII these are the controls U+0000..U+001F and U+007F, and the space.
    if (d.scalar < 0x80) return d.scalar <= 0x20 || d.scalar == 0x7F;
    switch (unicode::icu().charType(static_cast<UChar32>(d.scalar))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR: return true;
    default: return false;
    }
}

}  // namespace

std::optional<std::string> rightsText(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const utf8::Decoded d = utf8::decodeAt(text.substr(0, end), begin);
        if (!trimmable(d)) break;
        begin += d.length;
    }
    while (end > begin) {
        const utf8::Decoded d = utf8::decodeBefore(text.substr(begin, end - begin), end - begin);
        if (!trimmable(d)) break;
        end -= d.length;
    }
    if (begin == end) return std::nullopt;
    // Repair never shrinks the text, so a raw length over the limit is already a rejection.
    const std::size_t limit = static_cast<std::size_t>(limits::rightsBytes);
    if (end - begin > limit) return std::nullopt;
    std::string result = utf8::repaired(text.substr(begin, end - begin));
    if (result.size() > limit) return std::nullopt;
    if (result.find('\0') != std::string::npos) return std::nullopt;
    return result;
}

}  // namespace NimbrelEngine
