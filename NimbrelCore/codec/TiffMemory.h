// libtiff reading and writing TIFF files held in memory, with its reports silenced and its
// allocations capped.
#pragma once

#include <cstdint>

#include "nimbrel/NimbrelEngine.h"

struct tiff;

namespace NimbrelEngine::codec {

// A growable in-memory file behind libtiff's client procedures.
struct MemoryFile {
    ByteSpan input;           // reading
    Bytes* output = nullptr;  // writing
    std::int64_t position = 0;
    bool overflow = false;  // a write would have taken the file past maxFileBytes

    std::int64_t size() const {
        return output ? static_cast<std::int64_t>(output->size()) : static_cast<std::int64_t>(input.size());
    }
    const std::uint8_t* data() const { return output ? output->data() : input.data(); }
};

// Opens `file` with libtiff in `mode` (as TIFFOpen takes it); nullptr when libtiff refuses it.
// No single allocation of libtiff's exceeds limits::tiffAllocBytes.
struct tiff* openMemoryTIFF(MemoryFile& file, const char* mode);

}  // namespace NimbrelEngine::codec
