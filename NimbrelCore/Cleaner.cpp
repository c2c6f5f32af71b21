// Not yet written.
#include <stdexcept>
#include "containers/Containers.h"

namespace NimbrelEngine {
CleanCopy clean(ByteSpan, Policy) { throw ImageError(ImageError::invalid); }
}  // namespace NimbrelEngine
