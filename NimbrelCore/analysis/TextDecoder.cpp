/*
 * Views the bytes as characters in place, then returns a repaired copy in well-formed UTF-8.
 */
#include <string_view>

#include "NimbrelEngine.h"
#include "analysis/Utf8.h"

namespace NimbrelEngine {

std::string decodeText(ByteSpan bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return utf8::repaired(raw);
}

}  // namespace NimbrelEngine
