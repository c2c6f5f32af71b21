#include "nimbrel/FileRead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "Descriptor.h"
#include "LargeBuffer.h"

namespace NimbrelEngine {

namespace {

using nimbrel_posix::FileDescriptor;

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

// Opens a regular file for reading and gives its size; refuses anything else and files over
// the size limit.
FileDescriptor openRegular(const std::filesystem::path& path, std::int64_t& size) {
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
    size = st.st_size;
    return fd;
}

// Reads into [into, into + room) until it is full or the file ends; returns how much was read.
std::size_t readUpTo(const std::filesystem::path& path, const FileDescriptor& fd, std::uint8_t* into,
                     std::size_t room) {
    std::size_t filled = 0;
    while (filled < room) {
        const ssize_t got = ::read(fd.get(), into + filled, room - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

Bytes readAll(const std::filesystem::path& path, const FileDescriptor& fd, std::int64_t size) {
    Bytes bytes;
    // One byte of room past the expected end lets the read loop see end-of-file without growing.
    reserveLarge(bytes, static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    constexpr std::size_t chunk = 1 << 20;
    for (;;) {
        // A file that grows past the limit while it is read is refused as soon as it does.
        if (static_cast<std::int64_t>(filled) > maxFileBytes) throw ImageError(ImageError::large);
        const std::size_t want = bytes.capacity() > filled ? bytes.capacity() - filled : chunk;
        bytes.resize(filled + want);
        const std::size_t got = readUpTo(path, fd, bytes.data() + filled, want);
        filled += got;
        if (got < want) break;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

Bytes readFileBytes(const std::filesystem::path& path) {
    std::int64_t size = 0;
    const FileDescriptor fd = openRegular(path, size);
    return readAll(path, fd, size);
}

FileBytes::FileBytes(const std::filesystem::path& path) {
    std::int64_t size = 0;
    const FileDescriptor fd = openRegular(path, size);
    // Room for the largest accepted file and one byte more, so that a file which grew since it
    // was measured is still read to its end or refused; only pages read into ever take memory.
    const std::size_t room = (static_cast<std::size_t>(maxFileBytes) + 1 + hugePage - 1) & ~(hugePage - 1);
    void* mapped =
        ::mmap(nullptr, room + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        read_ = readAll(path, fd, size);
        span_ = read_;
        return;
    }
    mapping_ = mapped;
    mapped_ = room + hugePage;
    auto* start =
        reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(mapped) + hugePage - 1) & ~(hugePage - 1));
    if (static_cast<std::size_t>(size) >= hugePagesFrom) adviseHugePages(start, room);
    std::size_t filled = 0;
    try {
        filled = readUpTo(path, fd, start, room);
        if (static_cast<std::int64_t>(filled) > maxFileBytes) throw ImageError(ImageError::large);
    } catch (...) {
        ::munmap(mapping_, mapped_);
        throw;
    }
    span_ = ByteSpan(start, filled);
}

FileBytes::~FileBytes() {
    if (mapping_) ::munmap(mapping_, mapped_);
}

}  // namespace NimbrelEngine
