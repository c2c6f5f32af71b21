// Not yet written.
#include <stdexcept>
#include "NimbrelEngine.h"

namespace NimbrelEngine {
Bytes copyrightTIFF(std::string_view) { return {}; }
Bytes pngChunk(std::string_view, ByteSpan) { return {}; }
Bytes copyrightBlock(std::string_view, ContainerKind) { return {}; }
}  // namespace NimbrelEngine
