#include "FileIO.h"

#include "LargeBuffer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <system_error>

namespace nimbrel_cli {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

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

}  // namespace

NimbrelEngine::Bytes readWholeFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(path);
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        fail(path);
    }
    if (S_ISREG(st.st_mode) && st.st_size > NimbrelEngine::maxFileBytes)
        throw NimbrelEngine::ImageError(NimbrelEngine::ImageError::large);

    NimbrelEngine::Bytes bytes;
    // One byte of room past the expected end lets the read loop see end-of-file without growing.
    if (S_ISREG(st.st_mode)) NimbrelEngine::reserveLarge(bytes, static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    constexpr std::size_t chunk = 1 << 20;
    for (;;) {
        // Read one byte past the limit at most: enough to know the file is too long.
        if (static_cast<std::int64_t>(filled) > NimbrelEngine::maxFileBytes)
            throw NimbrelEngine::ImageError(NimbrelEngine::ImageError::large);
        const std::size_t want = bytes.capacity() > filled ? bytes.capacity() - filled : chunk;
        bytes.resize(filled + want);
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

void writeNewFile(const std::filesystem::path& path, NimbrelEngine::ByteSpan bytes) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // Refuse early when the destination exists, so no work is staged for nothing.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        fail(path);
    }
    std::string staging = (folder / ".nimbrel-XXXXXX").string();
    FileDescriptor fd(::mkostemp(staging.data(), O_CLOEXEC));
    if (fd.get() < 0) fail(folder);
    auto discard = [&] { ::unlink(staging.c_str()); };

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            discard();
            errno = saved;
            fail(path);
        }
        written += static_cast<std::size_t>(n);
    }
    // New files get the usual permissions (mkostemp makes them 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        const int saved = errno;
        discard();
        errno = saved;
        fail(path);
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int saved = errno;
        discard();
        errno = saved;
        fail(path);
    }
}

}  // namespace nimbrel_cli
