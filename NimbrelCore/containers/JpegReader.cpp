// Not yet written.
#include <stdexcept>
#include "containers/Containers.h"

namespace NimbrelEngine {
std::vector<Part> readJPEGParts(ByteSpan) { throw ImageError(ImageError::invalid); }
}  // namespace NimbrelEngine
