// Not yet written.
#include <stdexcept>
#include "NimbrelEngine.h"

namespace NimbrelEngine {
ExifFindings readExif(ByteSpan) { return {}; }
}  // namespace NimbrelEngine
