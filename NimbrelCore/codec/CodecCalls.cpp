// The engine's side of the codec module: each function calls its namesake in the module, which
// is opened on the first call. The module links the engine and defines every function here
// itself, so it never takes this file in; a function added here must be added there too.
#include <atomic>
#include <bit>
#include <mutex>
#include <new>
#include <string>

#include "KeepFormat.h"
#include "codec/CodecFallback.h"
#include "codec/CodecModule.h"
#include "codec/MakerNoteSerials.h"
#include "nimbrel/Module.h"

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
    if (!entry) {
        // The loader could not map the module for want of memory: the module is not at fault.
        if (error.find("allocate memory") != std::string::npos || error.find("map segment") != std::string::npos)
            throw std::bad_alloc();
        return nullptr;
    }
    const codec::CodecModule* table = std::bit_cast<codec::ModuleEntry>(entry)();
    return table && table->size == sizeof(codec::CodecModule) ? table : nullptr;
}

// Opened once per process and kept; a failed opening is tried again on the next call, so that a
// moment without memory does not leave the codec unavailable for the rest of a long run.
const codec::CodecModule* loaded() {
    static std::atomic<const codec::CodecModule*> table{nullptr};
    if (const auto* t = table.load(std::memory_order_acquire)) return t;
    static std::mutex opening;
    const std::lock_guard lock(opening);
    if (const auto* t = table.load(std::memory_order_relaxed)) return t;
    const codec::CodecModule* t = open();
    table.store(t, std::memory_order_release);
    return t;
}

const codec::CodecModule& module() {
    if (const codec::CodecModule* table = loaded()) return *table;
    throw CodecUnavailable();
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
