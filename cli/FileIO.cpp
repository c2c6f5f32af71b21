#include "FileIO.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FileRead.h"

namespace nimbrel_cli {

using NimbrelEngine::FileDescriptor;

namespace {

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace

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
