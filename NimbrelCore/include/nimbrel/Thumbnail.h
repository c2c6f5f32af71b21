// Previews of HEIC, HEIF and AVIF files, which the application cannot decode itself.
#pragma once

#include <cstdint>
#include <optional>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// RGBA8888 rows, top to bottom.
struct Thumbnail {
    std::int64_t width = 0;
    std::int64_t height = 0;
    Bytes rgba;
};

// A preview of image 0 of a HEIC, HEIF or AVIF file, orientation applied, the longer side at
// most maxSide. Nothing when the file is no such image, exceeds the codec fallback's pixel
// limit or cannot be decoded. Never throws.
std::optional<Thumbnail> heifThumbnail(ByteSpan file, std::int64_t maxSide);

}  // namespace NimbrelEngine
