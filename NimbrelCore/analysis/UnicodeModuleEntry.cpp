// The Unicode module's entry point.
#include "analysis/UnicodeModule.h"

namespace {

using NimbrelEngine::unicode::UnicodeModule;

// Initialised at compile time, so no constructor must run first; an entry left out would be a null
// pointer.
constexpr UnicodeModule table = {
    .size = sizeof(UnicodeModule),
    .strFromUTF8WithSub = u_strFromUTF8WithSub,
    .strToUTF8 = u_strToUTF8,
    .strToLower = u_strToLower,
    .getNFCInstance = unorm2_getNFCInstance,
    .normalize = unorm2_normalize,
    .charType = u_charType,
    .converterOpen = ucnv_open,
    .converterClose = ucnv_close,
    .toUnicode = ucnv_toUnicode,
};

}  // namespace

// Unmangled by C linkage, the name must stay equal to moduleEntryName; callers borrow the static
// table.
extern "C" const UnicodeModule* nimbrel_unicode_module() { return &table; }
