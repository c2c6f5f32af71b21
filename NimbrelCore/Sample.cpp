// Not yet written.
#include <stdexcept>
#include "NimbrelEngine.h"

namespace NimbrelEngine {
Bytes sample() { throw ImageError(ImageError::invalid); }
}  // namespace NimbrelEngine
