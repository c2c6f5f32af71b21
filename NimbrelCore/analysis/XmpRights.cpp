// Not yet written.
#include <stdexcept>
#include "NimbrelEngine.h"

namespace NimbrelEngine {
std::optional<std::string> xmpRights(ByteSpan) { return std::nullopt; }
}  // namespace NimbrelEngine
