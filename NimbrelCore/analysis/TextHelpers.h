// Text forms the readers, the analysers and the cleaner compare by: the ASCII test, ASCII and
// full Unicode lower case, and the canonical (NFC) form.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace NimbrelEngine {

inline bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Unicode default (root locale) full lower-casing of well-formed UTF-8; empty should ICU fail.
std::string lowerCased(std::string_view text);

// The canonical composition (NFC) of well-formed UTF-8, so that canonically equivalent texts
// compare equal; the text itself should ICU fail.
std::string canonical(std::string_view text);

}  // namespace NimbrelEngine
