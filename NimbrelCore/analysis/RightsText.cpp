// Not yet written.
#include <stdexcept>
#include "NimbrelEngine.h"

namespace NimbrelEngine {
std::optional<std::string> rightsText(std::string_view) { return std::nullopt; }
}  // namespace NimbrelEngine
