// Reading a whole local file into memory, for the engine's own resource and the command line.
#pragma once

#include <filesystem>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// Reads a regular file whole; anything else (folder, FIFO, device, socket) is refused at once.
// A file longer than maxFileBytes is refused with ImageError::large before it is read. System
// failures and refusals throw std::system_error naming the path.
Bytes readFileBytes(const std::filesystem::path& path);

// A regular file read whole, as readFileBytes reads it, into memory that is neither zeroed by
// the program nor faulted in 4 KiB at a time: an anonymous mapping laid on huge-page boundaries.
class FileBytes {
public:
    explicit FileBytes(const std::filesystem::path& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ByteSpan span() const { return span_; }

private:
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
    Bytes read_;
    ByteSpan span_;
};

}  // namespace NimbrelEngine
