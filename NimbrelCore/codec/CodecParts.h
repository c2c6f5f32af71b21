// Internal seams between the codec's library-specific files.
#pragma once

#include <memory>

#include "codec/ImageCodec.h"

namespace NimbrelEngine::codec {

std::unique_ptr<ImageSource> openTIFF(ByteSpan file);
std::unique_ptr<ImageSource> openHEIF(ByteSpan file);

// Sets exiv2's process-wide state (a silent log, the XMP toolkit) once; call before any exiv2 use.
void prepareExiv2();

// The profile when it describes RGB samples (the only samples the codec hands out), else empty.
Bytes rgbProfileOrEmpty(ByteSpan profile);

}  // namespace NimbrelEngine::codec
