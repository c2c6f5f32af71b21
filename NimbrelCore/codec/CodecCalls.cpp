// The engine's side of the codec module: each function calls its namesake in the module, which
// is opened on the first call. The module links the engine and defines every function here
// itself, so it never takes this file in; a function added here must be added there too.
#include <bit>
#include <string>

#include "Module.h"
#include "codec/CodecFallback.h"
#include "codec/CodecModule.h"
#include "codec/MakerNoteSerials.h"

namespace NimbrelEngine {

namespace {

// Refuses the one file that needed the module; every other file is handled as usual.
class CodecUnavailable : public ImageError {
public:
    CodecUnavailable() : ImageError(ImageError::invalid) {}
    const char* what() const noexcept override {
        return "This image needs the image codec module (libnimbrel-codec.so), which is missing or damaged.";
    }
};

const codec::CodecModule* open() {
    std::string error;
    void* entry = moduleEntry(codec::moduleFile, codec::moduleEntryName, error);
    if (!entry) return nullptr;
    const codec::CodecModule* table = std::bit_cast<codec::ModuleEntry>(entry)();
    return table && table->size == sizeof(codec::CodecModule) ? table : nullptr;
}

// Opened at most once per process; a magic static is initialised exactly once even under
// concurrent first use.
const codec::CodecModule* loaded() {
    static const codec::CodecModule* const table = open();
    return table;
}

const codec::CodecModule& module() {
    if (const codec::CodecModule* table = loaded()) return *table;
    throw CodecUnavailable();
}

}  // namespace

Snapshot auditFallback(ByteSpan file) { return module().auditFallback(file); }

CleanCopy rebuildTIFF(ByteSpan file, Policy policy) { return module().rebuildTIFF(file, policy); }

std::optional<Thumbnail> heifThumbnail(ByteSpan file, std::int64_t maxSide) {
    // Never throws: without the module there is no preview.
    const codec::CodecModule* table = loaded();
    return table ? table->heifThumbnail(file, maxSide) : std::nullopt;
}

namespace codec {

// Without the module a maker note cannot be read, so the file is refused rather than let
// through with a serial number unseen.
bool makerNoteSerial(ByteSpan tiff) { return module().makerNoteSerial(tiff); }

std::unique_ptr<ImageSource> openSource(ByteSpan file) { return module().openSource(file); }

bool withinPixelLimit(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    return module().withinPixelLimit(width, height);
}

}  // namespace codec

}  // namespace NimbrelEngine
