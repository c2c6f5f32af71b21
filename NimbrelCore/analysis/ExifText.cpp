#include "analysis/ExifText.h"

#include <unicode/ucnv.h>

#include <memory>
#include <string_view>
#include <vector>

#include "analysis/Utf8.h"

namespace NimbrelEngine::exiftext {
namespace {

// Enough code units to tell the byte order of any text that holds Latin letters.
constexpr std::int64_t orderSampleUnits = 32;

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends code units unit(0) .. unit(n - 1) as UTF-8.
template <typename Unit>
void appendUtf16(std::string& out, std::int64_t n, Unit unit) {
    for (std::int64_t i = 0; i < n; ++i) {
        const char32_t u = unit(i);
        if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(unit(i + 1))) {
            utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            utf8::append(out, utf8::replacement);
        } else {
            utf8::append(out, u);
        }
    }
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

CommentCode commentCode(ByteView comment) {
    using namespace std::string_view_literals;
    if (comment.matches(0, "ASCII\0\0\0"sv)) return CommentCode::ascii;
    if (comment.matches(0, "UNICODE\0"sv)) return CommentCode::unicode;
    if (comment.matches(0, "JIS\0\0\0\0\0"sv)) return CommentCode::jis;
    if (comment.matches(0, "\0\0\0\0\0\0\0\0"sv)) return CommentCode::undefined;
    return CommentCode::unknown;
}

bool utf16BigEndian(ByteView text, bool fallback) {
    if (text.matches(0, "\xFE\xFF")) return true;
    if (text.matches(0, "\xFF\xFE")) return false;
    int littleVotes = 0;
    int bigVotes = 0;
    for (std::int64_t i = 0; i < orderSampleUnits; ++i) {
        const auto first = text.u8(2 * i);
        const auto second = text.u8(2 * i + 1);
        if (!first || !second) break;
        if (*first != 0 && *second == 0) ++littleVotes;
        if (*first == 0 && *second != 0) ++bigVotes;
    }
    if (littleVotes != bigVotes) return bigVotes > littleVotes;
    return fallback;
}

std::string utf16Text(ByteView text, bool bigEndian) {
    std::string out;
    const std::int64_t units = text.size() / 2;
    out.reserve(static_cast<std::size_t>(units));
    appendUtf16(out, units, [&](std::int64_t i) -> char32_t { return text.u16(2 * i, bigEndian).value_or(0); });
    return out;
}

std::string jisText(ByteView text) {
    if (text.empty()) return {};
    const bool escaped = text.find(0x1B).has_value();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, ConverterClose> converter(
        ucnv_open(escaped ? "ISO-2022-JP" : "Shift_JIS", &status));
    if (U_FAILURE(status)) return {};
    // Every input byte yields at most two UTF-16 code units, substitutions included.
    std::vector<UChar> units(static_cast<std::size_t>(2 * text.size() + 16));
    const std::string_view raw = text.text();
    const std::int32_t n = ucnv_toUChars(converter.get(), units.data(), static_cast<std::int32_t>(units.size()),
                                         raw.data(), static_cast<std::int32_t>(raw.size()), &status);
    if (U_FAILURE(status)) return {};
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    appendUtf16(out, n, [&](std::int64_t i) -> char32_t { return units[static_cast<std::size_t>(i)]; });
    return out;
}

}  // namespace NimbrelEngine::exiftext
