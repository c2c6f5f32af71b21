// Not yet written.
#include <stdexcept>
#include "NimbrelEngine.h"

namespace NimbrelEngine {
RiskSet scanText(std::string_view) { return {}; }
}  // namespace NimbrelEngine
