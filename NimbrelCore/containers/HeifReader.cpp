// HEIC, HEIF and AVIF files walked as ISO base media boxes and items.
#include "KeepFormat.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

bool recognisesHEIF(ByteView) { return false; }

std::vector<Part> readHEIFParts(ByteSpan) { refuse(); }

}  // namespace NimbrelEngine
