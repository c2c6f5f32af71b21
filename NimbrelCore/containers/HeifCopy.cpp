// HEIC, HEIF and AVIF files cleaned in their own container.
#include "KeepFormat.h"

namespace NimbrelEngine {

Bytes keepHEIF(ByteSpan, Policy) { throw FormatNotKept("HEIF files are not yet cleaned in their own format"); }

std::optional<std::string> heifImagesChanged(ByteSpan, ByteSpan) { return std::nullopt; }

}  // namespace NimbrelEngine
