#include "NewFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "Descriptor.h"

namespace nimbrel_posix {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace

StagedFile::StagedFile(std::filesystem::path path) : path_(std::move(path)) {
    const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        errno = EEXIST;
        fail(path_);
    }
    // A file with no name until it is linked into place: if the process is stopped or killed
    // before then, nothing at all is left in the folder. Linking it takes /proc.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) return;
        // Only a file system without unnamed files falls back to a hidden named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(folder);
    }
    std::string staging = (folder / (std::string(stagingPrefix) + "XXXXXX")).string();
    fd_ = ::mkostemp(staging.data(), O_CLOEXEC);
    if (fd_ < 0) fail(folder);
    staging_ = std::move(staging);
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!staging_.empty()) ::unlink(staging_.c_str());
}

void StagedFile::write(std::span<const ByteSpan> pieces) {
    // Each slice goes to the disk as soon as it is in the page cache, so the disk works while the
    // rest is copied and flush() waits only for the last of it.
    constexpr std::size_t slice = 4 << 20;
    std::vector<iovec> batch;
    std::size_t batched = 0;
    const auto send = [&] {
        const off_t from = static_cast<off_t>(stored_);
        std::size_t first = 0;
        while (first < batch.size()) {
            const int count = static_cast<int>(std::min<std::size_t>(batch.size() - first, IOV_MAX));
            const ssize_t n = ::writev(fd_, batch.data() + first, count);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(path_);
            }
            // A short write leaves the rest of the batch to go again from where it stopped.
            auto left = static_cast<std::size_t>(n);
            while (first < batch.size() && left >= batch[first].iov_len) left -= batch[first++].iov_len;
            if (left > 0) {
                batch[first].iov_base = static_cast<std::uint8_t*>(batch[first].iov_base) + left;
                batch[first].iov_len -= left;
            }
        }
        stored_ += batched;
        // Advice only: flush() is what guarantees the bytes.
        if (batched > 0) ::sync_file_range(fd_, from, static_cast<off_t>(batched), SYNC_FILE_RANGE_WRITE);
        batch.clear();
        batched = 0;
    };
    for (ByteSpan piece : pieces) {
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), slice - batched);
            // writev only reads from its vectors.
            batch.push_back({const_cast<std::uint8_t*>(piece.data()), take});
            batched += take;
            piece = piece.subspan(take);
            if (batched == slice) send();
        }
    }
    send();
}

void StagedFile::write(ByteSpan bytes) { write(std::span<const ByteSpan>(&bytes, 1)); }

void StagedFile::publishMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) fail(path_);
}

void StagedFile::flush() {
    if (fd_ < 0 || flushed_) return;
    publishMode();
    if (::fsync(fd_) != 0) fail(path_);
    flushed_ = true;
}

void StagedFile::flushTogether(std::span<StagedFile* const> files) {
    std::vector<StagedFile*> pending;
    for (StagedFile* file : files)
        if (file->fd_ >= 0 && !file->flushed_) pending.push_back(file);
    // Every mode first, so that the flushes below take them too.
    for (StagedFile* file : pending) file->publishMode();
    std::vector<dev_t> flushedDevices;
    for (StagedFile* file : pending) {
        struct stat st {};
        if (::fstat(file->fd_, &st) != 0) fail(file->path_);
        if (std::find(flushedDevices.begin(), flushedDevices.end(), st.st_dev) != flushedDevices.end()) continue;
        if (::syncfs(file->fd_) != 0) fail(file->path_);
        flushedDevices.push_back(st.st_dev);
    }
    for (StagedFile* file : pending) file->flushed_ = true;
}

void StagedFile::commit() {
    flush();
    if (staging_.empty()) {
        // Linking never replaces: an existing name is EEXIST.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) fail(path_);
        if (::close(std::exchange(fd_, -1)) != 0) fail(path_);
        return;
    }
    if (::close(std::exchange(fd_, -1)) != 0) fail(path_);
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) fail(path_);
    staging_.clear();
}

void writeNewFile(const std::filesystem::path& path, ByteSpan bytes) {
    StagedFile staged(path);
    staged.write(bytes);
    staged.commit();
}

int writeExclusive(const std::string& path, ByteSpan bytes, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return errno;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            ::unlink(path.c_str());
            return code;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) {
        const int code = errno;
        ::unlink(path.c_str());
        return code;
    }
    return 0;
}

}  // namespace nimbrel_posix
