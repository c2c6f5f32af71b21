// The codec module: libtiff, libheif and exiv2, with everything of the engine that calls them,
// in a shared module the engine opens on the first TIFF, HEIC, HEIF or AVIF file or maker note.
// Its one entry point returns this table; the engine's functions of the same names call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/MakerNotes.h"
#include "codec/ImageCodec.h"
#include "nimbrel/NimbrelEngine.h"
#include "nimbrel/Thumbnail.h"

namespace NimbrelEngine::codec {

struct CodecModule {
    // sizeof(CodecModule) of the build that made the module; another value means another build.
    std::size_t size;
    Snapshot (*auditFallback)(ByteSpan file, std::stop_token stop);
    CleanCopy (*rebuildTIFF)(ByteSpan file, Policy policy, std::stop_token stop);
    std::optional<Thumbnail> (*heifThumbnail)(ByteSpan file, std::int64_t maxSide);
    NoteSerial (*makerNoteSerial)(ByteSpan tiff);
    std::unique_ptr<ImageSource> (*openSource)(ByteSpan file);
    bool (*withinPixelLimit)(std::optional<std::int64_t> width, std::optional<std::int64_t> height);
    Bytes (*keepTIFF)(ByteSpan file, Policy policy);
    std::optional<std::string> (*pixelsDiffer)(ByteSpan original, ByteSpan copy);
};

inline constexpr std::string_view moduleFile = "libnimbrel-codec.so";
inline constexpr char moduleEntryName[] = "nimbrel_codec_module";

}  // namespace NimbrelEngine::codec
