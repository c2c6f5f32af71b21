// Not yet written.
#include <stdexcept>
#include "containers/Containers.h"

namespace NimbrelEngine {
Snapshot auditFallback(ByteSpan) { throw ImageError(ImageError::invalid); }
CleanCopy rebuildTIFF(ByteSpan, Policy) { throw ImageError(ImageError::invalid); }
}  // namespace NimbrelEngine
