#include "FileIO.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace nimbrel_cli {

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
    std::string staging = (folder / ".nimbrel-XXXXXX").string();
    fd_ = ::mkostemp(staging.data(), O_CLOEXEC);
    if (fd_ < 0) fail(folder);
    staging_ = std::move(staging);
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!staging_.empty()) ::unlink(staging_.c_str());
}

void StagedFile::write(NimbrelEngine::ByteSpan bytes) {
    // Each slice goes to the disk as soon as it is in the page cache, so the disk works while the
    // rest is copied and flush() waits only for the last of it.
    constexpr std::size_t slice = 4 << 20;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t end = std::min(bytes.size(), done + slice);
        const off_t from = static_cast<off_t>(stored_);
        while (done < end) {
            const ssize_t n = ::write(fd_, bytes.data() + done, end - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(path_);
            }
            done += static_cast<std::size_t>(n);
            stored_ += static_cast<std::uint64_t>(n);
        }
        // Advice only: flush() is what guarantees the bytes.
        ::sync_file_range(fd_, from, static_cast<off_t>(stored_) - from, SYNC_FILE_RANGE_WRITE);
    }
}

void StagedFile::flush() {
    if (fd_ < 0) return;
    // New files get the usual permissions (mkostemp makes them 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) fail(path_);
}

void StagedFile::commit() {
    flush();
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) fail(path_);
    staging_.clear();
}

void writeNewFile(const std::filesystem::path& path, NimbrelEngine::ByteSpan bytes) {
    StagedFile staged(path);
    staged.write(bytes);
    staged.commit();
}

}  // namespace nimbrel_cli
