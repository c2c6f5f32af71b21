/*
 * Copies file contents between descriptors, renames without replacing, and flushes files and
 * folders to disk. A copy tries a whole-file clone first, then walks the data ranges and copies
 * each in the kernel, dropping to a buffered loop where the kernel call is not supported. Copying
 * reports failure as false with errno left set, while moves and flushes return the errno value
 * itself.
 */
#include "FileWork.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "Descriptor.h"

namespace nimbrel_posix {

namespace {

// Plain reads and writes through a bounded buffer, for file systems without copy_file_range.
bool copyByBuffer(int from, int to, off_t at, off_t length) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<off_t>(length, 1 << 20)));
    while (length > 0) {
        const ssize_t got = ::pread(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(length, off_t(buffer.size()))), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(to, buffer.data() + put, static_cast<std::size_t>(got - put), at + put);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            put += n;
        }
        at += got;
        length -= got;
    }
    return true;
}

bool copyRange(int from, int to, off_t at, off_t length) {
    off_t in = at, out = at;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0);
        if (n < 0 && errno == EINTR) continue;
        // `in` has moved past what was already copied and `length` has shrunk with it, so the
        // fallback resumes there instead of starting the range again.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return copyByBuffer(from, to, in, length);
        if (n < 0) return false;
        if (n == 0) return true;  // the file ended early
        length -= n;
    }
    return true;
}

int flushPath(const std::string& path, bool folder) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (fd.get() < 0) return errno;
    // The result is computed before `fd` is destroyed, so its close cannot change the errno
    // returned.
    return (folder ? ::fsync(fd.get()) : ::fdatasync(fd.get())) == 0 ? 0 : errno;
}

// Concurrent flushes let the disk and the journal batch their work.
constexpr std::size_t flushThreads = 8;

}  // namespace

bool copyContents(int from, int to) {
    if (::ioctl(to, FICLONE, from) == 0) return true;
    struct stat st {};
    if (::fstat(from, &st) != 0) return false;
    const off_t size = st.st_size;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) data = at;                // no hole support: everything is data
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        // Stops at the size read at the start, even if the source grows meanwhile.
        if (hole < 0 || hole > size) hole = size;
        if (!copyRange(from, to, data, hole - data)) return false;
        at = hole;
    }
    // Skipped holes write nothing, so a file of 10 bytes of data and a hole up to 4096 would end
    // at 10 without this.
    return ::ftruncate(to, size) == 0;
}

int moveNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int flushFile(const std::string& path) { return flushPath(path, false); }

int flushFolder(const std::string& path) { return flushPath(path, true); }

std::optional<FlushFailure> flushFiles(const std::vector<std::string>& paths) {
    std::atomic<std::size_t> next = 0;
    std::mutex mutex;
    std::optional<FlushFailure> failure;
    const auto work = [&] {
        // The atomic increment hands each index to one thread, and a failure does not stop the
        // rest.
        for (std::size_t i; (i = next++) < paths.size();) {
            if (const int code = flushFile(paths[i])) {
                std::lock_guard lock(mutex);
                // Threads finish in any order, so a failure at index 2 replaces one already noted
                // at 5.
                if (!failure || i < failure->index) failure = FlushFailure{i, code};
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        // Counts from 1 because the calling thread works too: three paths start two helpers, one
        // path none.
        for (std::size_t i = 1; i < std::min(flushThreads, paths.size()); ++i) helpers.emplace_back(work);
        work();
    }
    // The helpers were joined as the block closed, so this read needs no lock.
    return failure;
}

}  // namespace nimbrel_posix
