/*
 * Lower-cases text and composes it to NFC through ICU, which does both on UTF-16. ASCII input,
 * empty text included, returns early without ICU; other text is widened, transformed in a buffer
 * sized for the worst growth, cut to the length ICU reports and narrowed back to UTF-8. A failing
 * step ends the chain with the function's fallback value.
 */
#include "analysis/TextHelpers.h"

#include <optional>

#include "analysis/UnicodeModule.h"

namespace NimbrelEngine {

namespace {

// Ill-formed input becomes U+FFFD.
std::optional<std::u16string> utf16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // One UTF-8 byte yields at most one UTF-16 unit: four bytes give two, a stray byte one U+FFFD.
    std::u16string wide(text.size() + 1, u'\0');
    unicode::icu().strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(),
                                      static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    wide.resize(static_cast<std::size_t>(units));
    return wide;
}

std::optional<std::string> utf8(const std::u16string& wide) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    // A UTF-16 unit never takes more than three UTF-8 bytes.
    std::string out(wide.size() * 3 + 1, '\0');
    unicode::icu().strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes, wide.data(),
                             static_cast<int32_t>(wide.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

}  // namespace

std::string lowerCased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) c = asciiLower(c);
        return out;
    }
    const auto wide = utf16(text);
    if (!wide) return {};
    UErrorCode status = U_ZERO_ERROR;
    // Full lower-casing grows a string by at most a factor of three.
    std::u16string lower(wide->size() * 3 + 1, u'\0');
    // The empty locale name selects the root locale, so "I" becomes "i" even on a Turkish system.
    // U+0130, one unit, becomes two: i and U+0307.
    const int32_t units = unicode::icu().strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide->data(),
                                                    static_cast<int32_t>(wide->size()), "", &status);
    if (U_FAILURE(status)) return {};
    lower.resize(static_cast<std::size_t>(units));
    return utf8(lower).value_or(std::string());
}

std::string canonical(std::string_view text) {
    // ASCII is already in NFC.
    if (isASCII(text)) return std::string(text);
    const auto wide = utf16(text);
    if (!wide) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be freed here.
    const UNormalizer2* nfc = unicode::icu().getNFCInstance(&status);
    if (U_FAILURE(status)) return std::string(text);
    // Composition grows UTF-16 text by at most a factor of three.
    std::u16string normal(wide->size() * 3 + 1, u'\0');
    // For example, "e" and U+0301, two units, compose to the single unit U+00E9.
    const int32_t units = unicode::icu().normalize(nfc, wide->data(), static_cast<int32_t>(wide->size()), normal.data(),
                                                   static_cast<int32_t>(normal.size()), &status);
    if (U_FAILURE(status)) return std::string(text);
    normal.resize(static_cast<std::size_t>(units));
    return utf8(normal).value_or(std::string(text));
}

}  // namespace NimbrelEngine
