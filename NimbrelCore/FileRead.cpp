#include "FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "LargeBuffer.h"

namespace NimbrelEngine {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace

Bytes readFileBytes(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) fail(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(path);
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        fail(path);
    }
    if (!S_ISREG(st.st_mode))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path.string() + " is not a regular file");
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) fail(path);
    if (st.st_size > maxFileBytes) throw ImageError(ImageError::large);

    Bytes bytes;
    // One byte of room past the expected end lets the read loop see end-of-file without growing.
    reserveLarge(bytes, static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    constexpr std::size_t chunk = 1 << 20;
    for (;;) {
        // A file that grows past the limit while it is read is refused as soon as it does.
        if (static_cast<std::int64_t>(filled) > maxFileBytes) throw ImageError(ImageError::large);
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

}  // namespace NimbrelEngine
