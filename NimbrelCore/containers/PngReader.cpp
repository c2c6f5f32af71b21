// Not yet written.
#include <stdexcept>
#include "containers/Containers.h"

namespace NimbrelEngine {
std::vector<Part> readPNGParts(ByteSpan) { throw ImageError(ImageError::invalid); }
TextChunk decodeTextChunk(ByteSpan, std::string_view) { throw ImageError(ImageError::invalid); }
Bytes inflateZlib(ByteSpan) { throw ImageError(ImageError::invalid); }
}  // namespace NimbrelEngine
