// The image codec fallback for TIFF, HEIC, HEIF and AVIF: inspection of the codec's property
// groups, and the clean copy as a newly written TIFF.
#pragma once

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

Snapshot auditFallback(ByteSpan file, std::stop_token stop = {});
CleanCopy rebuildTIFF(ByteSpan file, Policy policy, std::stop_token stop = {});

}  // namespace NimbrelEngine
