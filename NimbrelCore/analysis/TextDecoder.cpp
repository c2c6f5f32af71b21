// Not yet written.
#include <stdexcept>
#include "NimbrelEngine.h"

namespace NimbrelEngine {
std::string decodeText(ByteSpan) { return {}; }
}  // namespace NimbrelEngine
