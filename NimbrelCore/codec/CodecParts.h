// Internal seams between the codec's library-specific files.
#pragma once

#include <memory>

#include "codec/ImageCodec.h"

namespace NimbrelEngine::codec {

std::unique_ptr<ImageSource> openTIFF(ByteSpan file);
std::unique_ptr<ImageSource> openHEIF(ByteSpan file);

// The profile when its colour space is that of the samples (grey or RGB), else empty.
Bytes profileForSamples(ByteSpan profile, bool grey);

}  // namespace NimbrelEngine::codec
