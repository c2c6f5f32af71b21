#include "RunFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "FileRead.h"
#include "FileSystem.h"
#include "LocalFiles.h"

namespace {

using NimbrelEngine::FileDescriptor;
using LocalFiles::sys::native;

constexpr char lockName[] = ".lock";

// Removes each run folder whose lock is free; a folder without a lock file is one whose run
// ended before locking it. The caller holds the root's lock, so no run is half-created here.
void sweep(const QString& root) {
    DIR* dir = ::opendir(native(root).c_str());
    if (!dir) return;
    const int rootFd = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == ".." || name == lockName) continue;
        const QString path = root + u'/' + LocalFiles::sys::fromNative(name);
        struct stat st {};
        if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(rootFd, name.c_str(), 0);
            continue;
        }
        const std::string lockPath = name + '/' + lockName;
        FileDescriptor lock(::openat(rootFd, lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run
        LocalFiles::removeFolder(path);
    }
    ::closedir(dir);
}

}  // namespace

RunFolder::RunFolder(const QString& root) {
    const QString absoluteRoot = QFileInfo(root).absoluteFilePath();
    path_ = absoluteRoot + u'/' + LocalFiles::sys::uuidText();
    QDir().mkpath(QFileInfo(absoluteRoot).path());
    ::mkdir(native(absoluteRoot).c_str(), 0700);
    ::chmod(native(absoluteRoot).c_str(), 0700);

    // Creation and sweeping take the root's lock in turn, so a sweep never meets a run folder
    // between its creation and its lock.
    FileDescriptor rootLock(::open(native(absoluteRoot + u'/' + QLatin1String(lockName)).c_str(),
                                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (rootLock.get() >= 0) ::flock(rootLock.get(), LOCK_EX);
    sweep(absoluteRoot);
    if (::mkdir(native(path_).c_str(), 0700) != 0) return;
    lock_ = ::open(native(path_ + u'/' + QLatin1String(lockName)).c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
}

// The private copies are the user's photos: they leave with the run instead of waiting in the
// cache folder for the next start.
RunFolder::~RunFolder() {
    if (lock_ >= 0) LocalFiles::removeFolder(path_);
    if (lock_ >= 0) ::close(lock_);
}

namespace LocalFiles {

QString workingRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Nimbrel-Workspace");
}

}  // namespace LocalFiles
