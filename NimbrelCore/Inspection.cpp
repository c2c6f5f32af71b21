// Not yet written.
#include <stdexcept>
#include "containers/Containers.h"

namespace NimbrelEngine {
std::optional<ContainerParts> readContainer(ByteSpan) { throw ImageError(ImageError::invalid); }
Snapshot audit(ByteSpan) { throw ImageError(ImageError::invalid); }
}  // namespace NimbrelEngine
