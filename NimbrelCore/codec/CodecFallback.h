// The image codec fallback for TIFF, HEIC, HEIF and AVIF: inspection of the codec's property
// groups, and the clean copy as a newly written TIFF.
#pragma once

#include "NimbrelEngine.h"

namespace NimbrelEngine {

Snapshot auditFallback(ByteSpan file);
CleanCopy rebuildTIFF(ByteSpan file, Policy policy);

}  // namespace NimbrelEngine
