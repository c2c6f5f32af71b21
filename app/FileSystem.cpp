/*
 * Wraps Linux file calls so that callers get either a FileError carrying errno or a plain result.
 * Copying tries the cheapest way first and falls back step by step: a clone, then copy_file_range
 * over each data range, then a bounded buffer. Flushing and moving are separate calls, so a caller
 * that wants a complete file under its final name must sync the files and their folder before
 * moveNew. Removal walks down from open folder descriptors and reports nothing.
 */
#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "FileError.h"
#include "FileRead.h"
#include "LocalFiles.h"

namespace LocalFiles::sys {

using NimbrelEngine::FileDescriptor;

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString fromNative(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void writeNew(const QString& path, NimbrelEngine::ByteSpan bytes, mode_t mode) {
    const std::string target = native(path);
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) throw FileError(errno, FileError::Operation::write, path);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in. The code is saved first
            // because unlink may overwrite errno.
            const int code = n < 0 ? errno : EIO;
            ::unlink(target.c_str());
            throw FileError(code, FileError::Operation::write, path);
        }
        written += static_cast<std::size_t>(n);
    }
    // Closing can report a write error that was held back until now. release() gives up ownership
    // first, so the destructor does not close the same number again.
    if (::close(fd.release()) != 0) {
        const int code = errno;
        ::unlink(target.c_str());
        throw FileError(code, FileError::Operation::write, path);
    }
}

namespace {

// Plain reads and writes through a bounded buffer, for file systems without copy_file_range.
bool copyByBuffer(int from, int to, off_t at, off_t length) {
    // At most 1 MiB, and no more than the range itself. Reads and writes name their offsets, so
    // the file positions that copyContents moves with lseek do not matter here.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<off_t>(length, 1 << 20)));
    while (length > 0) {
        const ssize_t got = ::pread(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(length, off_t(buffer.size()))), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        // pwrite may take only part of the block; the rest goes out at the matching offset before
        // the next read.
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
    // The kernel advances both offsets itself. If it refuses after copying 4 of 10 MiB, `in` and
    // `length` already describe the remaining 6, and the buffer copy carries on from there.
    off_t in = at, out = at;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return copyByBuffer(from, to, in, length);
        if (n < 0) return false;
        if (n == 0) return true;  // the file ended early
        length -= n;
    }
    return true;
}

}  // namespace

bool copyContents(int from, int to) {
    // A refused clone is no failure, whatever the reason: the ranges are then copied one by one.
    if (::ioctl(to, FICLONE, from) == 0) return true;
    struct stat st {};
    if (::fstat(from, &st) != 0) return false;
    const off_t size = st.st_size;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) data = at;                // no hole support: everything is data
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        // Without hole support the range runs to the end. A file that has grown since fstat is cut
        // at the size taken then.
        if (hole < 0 || hole > size) hole = size;
        if (!copyRange(from, to, data, hole - data)) return false;
        at = hole;
    }
    // Skipped holes write nothing, so a hole at the end would leave the copy short. With 64 KiB of
    // data in a 1 MiB file, this extends the copy from 64 KiB to 1 MiB.
    return ::ftruncate(to, size) == 0;
}

namespace {

// Concurrent flushes let the disk and the journal batch their work.
constexpr int syncThreads = 8;

int syncPath(const QString& path, bool folder) {
    FileDescriptor fd(::open(native(path).c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (fd.get() < 0) return errno;
    // fdatasync also writes the metadata needed to read the data back, such as a new size; a
    // folder gets the full fsync.
    return (folder ? ::fsync(fd.get()) : ::fdatasync(fd.get())) == 0 ? 0 : errno;
}

}  // namespace

void syncFiles(const QStringList& paths) {
    // Each thread takes the next index from this counter, so no path is flushed twice. A failure
    // does not stop the others, which is what lets the lowest failing index be found.
    std::atomic<qsizetype> next = 0;
    std::mutex mutex;
    std::optional<FileError> failure;
    qsizetype failedAt = paths.size();
    const auto work = [&] {
        for (qsizetype i; (i = next++) < paths.size();) {
            if (const int code = syncPath(paths[i], false)) {
                std::lock_guard lock(mutex);
                // Threads finish in no fixed order: if index 5 fails before index 2, the later
                // report replaces the earlier one.
                if (i < failedAt) {
                    failedAt = i;
                    failure = FileError(code, FileError::Operation::save, paths[i]);
                }
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        // Counting starts at 1 because the calling thread works too: 3 paths get 2 helpers, 1,000
        // get 7. Leaving this block joins them, so `failure` is read below without the lock.
        for (qsizetype i = 1; i < std::min<qsizetype>(syncThreads, paths.size()); ++i) helpers.emplace_back(work);
        work();
    }
    if (failure) throw *failure;
}

void syncFolder(const QString& path) {
    if (const int code = syncPath(path, true)) throw FileError(code, FileError::Operation::save, path);
}

void moveNew(const QString& from, const QString& to) {
    // The check and the rename are one kernel step, so no other writer can slip in between. A
    // taken name arrives as EEXIST, which completeDelivery relies on to try another.
    if (::renameat2(AT_FDCWD, native(from).c_str(), AT_FDCWD, native(to).c_str(), RENAME_NOREPLACE) != 0)
        throw FileError(errno, FileError::Operation::save, to);
}

std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own, so the caller's stays open and unmoved.
    DIR* listing = ::fdopendir(::openat(folder, ".", folderFlags));
    if (!listing) return names;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view child = item->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
    }
    ::closedir(listing);
    return names;
}

void removeAt(int folder, const std::string& name) {
    // Unlinking comes first, so a link is removed itself and only a real folder, answered with
    // EISDIR, is entered. Success and other errors both end here.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR) return;
    const NimbrelEngine::FileDescriptor inside(::openat(folder, name.c_str(), folderFlags));
    if (inside.get() < 0) return;
    // Children go first because a folder must be empty to be removed. One descriptor stays open
    // for each level of depth.
    for (const std::string& child : namesIn(inside.get())) removeAt(inside.get(), child);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

}  // namespace LocalFiles::sys

namespace LocalFiles {

void removeFolder(const QString& path) {
    if (path.isEmpty()) return;
    // The path must not end in a slash: its file name would be empty and nothing would be removed.
    const QFileInfo info(path);
    NimbrelEngine::FileDescriptor parent(::open(sys::native(info.path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) sys::removeAt(parent.get(), sys::native(info.fileName()));
}

}  // namespace LocalFiles
