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

}  // namespace NimbrelEngine
