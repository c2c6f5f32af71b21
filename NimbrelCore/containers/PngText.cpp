// PNG text chunk payloads (tEXt, zTXt, iTXt) and the capped zlib inflation they need.
#include <zlib.h>

#include <algorithm>

#include "ByteCursor.h"
#include "Limits.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

// Inflates a whole zlib stream of unknown output size. uncompress cannot resume, so each round
// starts over with a buffer twice as large; a stream that is corrupt refuses at once instead of
// being retried.
Bytes inflateZlib(ByteSpan compressed) {
    const auto n = static_cast<std::int64_t>(compressed.size());
    for (std::int64_t capacity = std::clamp(n, limits::inflateMinStart, limits::inflateMaxStart);; capacity *= 2) {
        Bytes out(static_cast<std::size_t>(capacity));
        uLongf produced = static_cast<uLongf>(capacity);
        const int rc = ::uncompress(out.data(), &produced, compressed.data(), static_cast<uLong>(compressed.size()));
        if (rc == Z_OK) {
            out.resize(produced);
            return out;
        }
        if (rc != Z_BUF_ERROR) refuse("zlib stream broken");
        // Tests the capacity that just failed, before the loop doubles it, so a retry never
        // allocates more than twice the limit.
        if (capacity > limits::inflateGrowLimit) throw ImageError(ImageError::large);
    }
}

// Reads a name line, a decimal byte count and then hexadecimal digits in either case. For example,
// "\nexif\n 2\n4d4D" skips "exif", takes length 2 and yields the bytes 4D 4D. Malformed text gives
// nullopt, not a refusal.
std::optional<Bytes> rawProfileBytes(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    std::size_t p = 0;
    while (p < text.size() && isSpace(text[p])) ++p;
    while (p < text.size() && text[p] != '\n') ++p;  // the profile's name
    while (p < text.size() && isSpace(text[p])) ++p;
    std::uint64_t length = 0;
    const std::size_t digits = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - digits < 10) length = length * 10 + static_cast<std::uint64_t>(text[p++] - '0');
    // A byte needs two digits, so a count above half the text can't be met. Testing it here also
    // keeps the reserve below bounded by the text's own size.
    if (p == digits || length > text.size() / 2) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(static_cast<std::size_t>(length));
    // Holds the first digit of a pair, or -1 between bytes, so whitespace may even split a pair.
    int high = -1;
    // Stops at the declared count, so text after the last byte is not checked.
    for (; p < text.size() && out.size() < length; ++p) {
        if (isSpace(text[p])) continue;
        const int n = nibble(text[p]);
        if (n < 0) return std::nullopt;
        if (high < 0) {
            high = n;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | n));
            high = -1;
        }
    }
    // The digits ran out early; an unpaired last digit counts for nothing.
    if (out.size() != length) return std::nullopt;
    return out;
}

TextChunk decodeTextChunk(ByteSpan payload, std::string_view type) {
    const ByteCursor view(ByteView(payload), "PNG text chunk cut off");
    const auto keywordEnd = view.view().find(0);
    if (!keywordEnd) refuse("PNG text keyword unterminated");
    const std::int64_t k = *keywordEnd;
    if (k == 0) refuse("PNG text keyword empty");
    if (k > limits::pngKeywordBytes) refuse("PNG text keyword too long");
    TextChunk chunk{decodeText(view.sub(0, k).span()), {}};

    if (type == "tEXt") {
        chunk.text = view.from(k + 1).copy();
    } else if (type == "zTXt") {
        if (view.u8At(k + 1, "PNG zTXt method missing") != 0) refuse("PNG zTXt method not 0");
        chunk.text = inflateZlib(view.from(k + 2).span());
    } else if (type == "iTXt") {
        const std::uint8_t flag = view.u8At(k + 1, "PNG iTXt header cut off");
        const std::uint8_t method = view.u8At(k + 2, "PNG iTXt header cut off");
        if (flag > 1) refuse("PNG iTXt compression flag above 1");
        // Checked even when the flag is 0 and nothing will be inflated.
        if (method != 0) refuse("PNG iTXt method not 0");
        // With keyword "A", k is 1, the flag is at 2, the method at 3 and the language starts at
        // 4. If language and translated keyword are both empty, their terminators are at 4 and 5
        // and the text starts at 6.
        const auto languageEnd = view.view().find(0, k + 3);
        if (!languageEnd) refuse("PNG iTXt language unterminated");
        const auto translatedEnd = view.view().find(0, *languageEnd + 1);
        if (!translatedEnd) refuse("PNG iTXt translated keyword unterminated");
        const ByteView rest = view.from(*translatedEnd + 1);
        chunk.text = flag == 1 ? inflateZlib(rest.span()) : rest.copy();
    } else {
        // Only the three text chunk types carry a keyword and text.
        refuse("PNG chunk holds no text");
    }
    return chunk;
}

}  // namespace NimbrelEngine
