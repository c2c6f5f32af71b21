// Reading a whole local file into memory, for the engine's own resource and the command line.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "NimbrelEngine.h"

namespace NimbrelEngine {

// Owns one open file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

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
