// The engine's side of the codec module: each function calls its namesake in the module, which
// is opened on the first call. The module links the engine and defines every function here
// itself, so it never takes this file in; a function added here must be added there too.
#include <new>

#include "KeepFormat.h"
#include "ModuleTable.h"
#include "codec/CodecFallback.h"
#include "codec/CodecModule.h"
#include "codec/MakerNoteSerials.h"

namespace NimbrelEngine {

namespace {

constinit ModuleTable<codec::CodecModule> codecModule(codec::moduleFile, codec::moduleEntryName);

const codec::CodecModule* loaded() { return codecModule.loaded(); }

const codec::CodecModule& module() {
    if (const codec::CodecModule* table = loaded()) return *table;
    throw MissingModule("This image needs the image codec module (libnimbrel-codec.so), which is missing or damaged.");
}

}  // namespace

Snapshot auditFallback(ByteSpan file, std::stop_token stop) { return module().auditFallback(file, std::move(stop)); }

CleanCopy rebuildTIFF(ByteSpan file, Policy policy, std::stop_token stop) {
    return module().rebuildTIFF(file, policy, std::move(stop));
}

Bytes keepTIFF(ByteSpan file, Policy policy) { return module().keepTIFF(file, policy); }

std::optional<std::string> pixelsDiffer(ByteSpan original, ByteSpan copy) {
    return module().pixelsDiffer(original, copy);
}

std::optional<Thumbnail> heifThumbnail(ByteSpan file, std::int64_t maxSide) {
    // Never throws: without the module there is no preview.
    try {
        const codec::CodecModule* table = loaded();
        return table ? table->heifThumbnail(file, maxSide) : std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace codec {

// Without the module a maker note cannot be read, so the file is refused rather than let
// through with a serial number unseen.
NoteSerial makerNoteSerial(ByteSpan tiff) { return module().makerNoteSerial(tiff); }

std::unique_ptr<ImageSource> openSource(ByteSpan file) { return module().openSource(file); }

bool withinPixelLimit(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    return module().withinPixelLimit(width, height);
}

}  // namespace codec

}  // namespace NimbrelEngine
