// UTF-8 decoding by the Unicode well-formedness table: an ill-formed sequence ends at its
// maximal subpart, so each one becomes exactly one U+FFFD and decoding resumes at the next byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace NimbrelEngine::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

struct Decoded {
    char32_t scalar = replacement;
    std::size_t length = 1;  // bytes consumed, at least one
    bool wellFormed = false;
};

inline bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence that starts at text[at]; at < text.size().
inline Decoded decodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need = 0;
    char32_t value = 0;
    // Range allowed for the second byte; later bytes are always 80..BF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }

    std::size_t length = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (at + length >= text.size()) return {replacement, length, false};
        const std::uint8_t b = byte(at + length);
        const bool fits = k == 0 ? (b >= low && b <= high) : isContinuation(b);
        if (!fits) return {replacement, length, false};
        value = (value << 6) | (b & 0x3Fu);
        ++length;
    }
    return {value, length, true};
}

// Decodes the sequence that ends exactly at text[end - 1], or reports an ill-formed tail.
inline Decoded decodeBefore(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && isContinuation(static_cast<std::uint8_t>(text[start]))) --start;
    const Decoded d = decodeAt(text, start);
    if (d.wellFormed && start + d.length == end) return d;
    return {};
}

inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The text with every ill-formed sequence replaced by U+FFFD; well-formed text comes back unchanged.
inline std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && static_cast<std::uint8_t>(text[run]) < 0x80) ++run;
        out.append(text.substr(i, run - i));
        i = run;
        if (i == text.size()) break;
        const Decoded d = decodeAt(text, i);
        if (d.wellFormed) out.append(text.substr(i, d.length));
        else append(out, replacement);
        i += d.length;
    }
    return out;
}

}  // namespace NimbrelEngine::utf8
