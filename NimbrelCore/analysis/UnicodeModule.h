// The Unicode module: the ICU services the analysers use, in a module of their own so that a run
// that meets only ASCII text never maps ICU. The module links ICU and nothing of the engine; it
// hands out ICU's own functions.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <string_view>

namespace NimbrelEngine::unicode {

struct UnicodeModule {
    // sizeof(UnicodeModule) of the build that made the module; another value means another build.
    std::size_t size;
    decltype(&u_strFromUTF8WithSub) strFromUTF8WithSub;
    decltype(&u_strToUTF8) strToUTF8;
    decltype(&u_strToLower) strToLower;
    decltype(&unorm2_getNFCInstance) getNFCInstance;
    decltype(&unorm2_normalize) normalize;
    decltype(&u_charType) charType;
    decltype(&ucnv_open) converterOpen;
    decltype(&ucnv_close) converterClose;
    decltype(&ucnv_toUnicode) toUnicode;
};

inline constexpr std::string_view moduleFile = "libnimbrel-unicode.so";
inline constexpr char moduleEntryName[] = "nimbrel_unicode_module";

// The module's table, opened on the first call: text that is not ASCII needs it. Without the
// module the file being read is refused (MissingModule), never read with its text unjudged.
const UnicodeModule& icu();

}  // namespace NimbrelEngine::unicode
