/*
 * Turns EXIF text in UTF-16 and JIS encodings into UTF-8. commentCode and utf16BigEndian only
 * inspect leading bytes, so a caller can choose a decoder and byte order before converting
 * anything. Both decoders end in appendUtf16, which joins surrogate pairs; jisText first has ICU
 * turn its input into UTF-16, piece by piece. No state is kept from one call to the next.
 */
#include "analysis/ExifText.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis/UnicodeModule.h"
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
            // Each half of a pair carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            utf8::append(out, utf8::replacement);
        } else {
            utf8::append(out, u);
        }
    }
}

// Lets unique_ptr close the converter on each of jisText's return paths, including when `take`
// stops early.
struct ConverterClose {
    void operator()(UConverter* c) const { unicode::icu().converterClose(c); }
};

}  // namespace

CommentCode commentCode(ByteView comment) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the embedded NULs in the literals, so all eight bytes of a code are
    // compared.
    if (comment.matches(0, "ASCII\0\0\0"sv)) return CommentCode::ascii;
    if (comment.matches(0, "UNICODE\0"sv)) return CommentCode::unicode;
    if (comment.matches(0, "JIS\0\0\0\0\0"sv)) return CommentCode::jis;
    if (comment.matches(0, "\0\0\0\0\0\0\0\0"sv)) return CommentCode::undefined;
    return CommentCode::unknown;
}

bool utf16BigEndian(ByteView text, bool fallback) {
    if (text.matches(0, "\xFE\xFF")) return true;
    if (text.matches(0, "\xFF\xFE")) return false;
    // A unit votes only when exactly one of its bytes is zero: 41 00 counts as little-endian, 00
    // 41 as big-endian. Units with two non-zero bytes say nothing, and a tie, such as text with no
    // Latin letters, leaves the answer to `fallback`.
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

void jisText(ByteView text, std::int64_t pieceBytes, std::int64_t overlapUnits,
             const std::function<bool(std::string_view)>& take) {
    // A piece size below 1 would make every step empty, and the loop below would never reach the
    // end of the input.
    if (text.empty() || pieceBytes < 1) return;
    const bool escaped = text.find(0x1B).has_value();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, ConverterClose> converter(
        unicode::icu().converterOpen(escaped ? "ISO-2022-JP" : "Shift_JIS", &status));
    if (U_FAILURE(status)) return;
    const std::string_view raw = text.text();
    const char* source = raw.data();
    const char* const sourceEnd = raw.data() + raw.size();
    std::vector<UChar> units;
    std::size_t kept = 0;  // code units carried over from the piece before
    std::string piece;
    for (;;) {
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(pieceBytes, sourceEnd - source));
        const char* const stepEnd = source + step;
        // The last call tells ICU to flush. Before that the converter holds an unfinished
        // character or shift state between calls, so a piece may end in the middle of a character.
        const bool last = stepEnd == sourceEnd;
        // One input byte yields at most two code units, substitutions and bytes held back included.
        units.resize(kept + 2 * step + 16);
        UChar* target = units.data() + kept;
        unicode::icu().toUnicode(converter.get(), &target, units.data() + units.size(), &source, stepEnd, nullptr, last,
                                 &status);
        if (U_FAILURE(status)) return;
        const auto n = static_cast<std::size_t>(target - units.data());
        piece.clear();
        appendUtf16(piece, static_cast<std::int64_t>(n),
                    [&](std::int64_t i) -> char32_t { return units[static_cast<std::size_t>(i)]; });
        if (!take(piece) || last) return;
        kept = std::min(n, static_cast<std::size_t>(std::max<std::int64_t>(overlapUnits, 0)));
        // Example: with 64 units to keep and a low surrogate at n - 64, 65 are carried, so its
        // high half goes along.
        if (kept > 0 && kept < n && isLowSurrogate(units[n - kept])) ++kept;  // never split a pair
        const auto tail = units.begin() + static_cast<std::ptrdiff_t>(n - kept);
        // The tail moves to the front, where the next round's resize preserves it and ICU writes
        // after it.
        std::copy(tail, tail + static_cast<std::ptrdiff_t>(kept), units.begin());
    }
}

}  // namespace NimbrelEngine::exiftext
