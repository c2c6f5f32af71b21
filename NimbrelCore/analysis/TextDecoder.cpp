/*
 * Turns raw bytes into a string by viewing them as UTF-8 and repairing ill-formed sequences.
 */
#include <string_view>

#include "analysis/Utf8.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

std::string decodeText(ByteSpan bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return utf8::repaired(raw);
}

}  // namespace NimbrelEngine
