// The codec module's entry point.
#include "KeepFormat.h"
#include "codec/CodecFallback.h"
#include "codec/CodecModule.h"
#include "codec/MakerNoteSerials.h"

namespace {

using namespace NimbrelEngine;

// Inside the module these names resolve to its own definitions, not to the forwarding ones in the
// engine.
constexpr codec::CodecModule table = {
    .size = sizeof(codec::CodecModule),
    .auditFallback = auditFallback,
    .rebuildTIFF = rebuildTIFF,
    .heifThumbnail = heifThumbnail,
    .makerNoteSerial = codec::makerNoteSerial,
    .openSource = codec::openSource,
    .withinPixelLimit = codec::withinPixelLimit,
    .keepTIFF = keepTIFF,
    .pixelsDiffer = pixelsDiffer,
};

}  // namespace

// C linkage keeps the name unmangled for the lookup by moduleEntryName; the table is static, so
// callers never free it.
extern "C" const NimbrelEngine::codec::CodecModule* nimbrel_codec_module() { return &table; }
