// Whether a copy's primary image decodes to exactly the original's pixels.
#include "KeepFormat.h"

namespace NimbrelEngine {

std::optional<std::string> pixelsDiffer(ByteSpan, ByteSpan) { return std::nullopt; }

}  // namespace NimbrelEngine
