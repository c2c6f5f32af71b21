#include "RunFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "Descriptor.h"
#include "FileSystem.h"
#include "LocalFiles.h"

namespace {

using nimbrel_posix::FileDescriptor;
using LocalFiles::sys::folderFlags;
using LocalFiles::sys::lockName;
using LocalFiles::sys::native;
using Operation = FileError::Operation;


// The root, opened without following a link and created when missing; refused unless it is a
// folder of this user that no one else may open, so that the sweep never reaches a folder the
// user did not give to Nimbrel.
FileDescriptor openRoot(const QString& root) {
    const std::string path = native(root);
    QDir().mkpath(QFileInfo(root).path());
    const bool created = ::mkdir(path.c_str(), 0700) == 0;
    FileDescriptor fd(::open(path.c_str(), folderFlags));
    struct stat st {};
    if (fd.get() < 0) {
        const int code = errno;
        // O_NOFOLLOW with O_DIRECTORY reports a link as no folder.
        const bool link = code == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        throw FileError(link ? ELOOP : code, Operation::workingFolder, root);
    }
    if (created) ::fchmod(fd.get(), 0700);  // the umask may have taken bits from the new folder
    if (::fstat(fd.get(), &st) != 0) throw FileError(errno, Operation::workingFolder, root);
    if (st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) throw FileError(EPERM, Operation::workingFolder, root);
    return fd;
}

// Removes each run folder whose lock is free, and anything in the root that is not a folder; a
// folder without a lock file is one whose run ended before locking it. The caller holds the
// root's lock, so no run is half-created here.
void sweep(int root) {
    for (const std::string& name : LocalFiles::sys::namesIn(root)) {
        if (name == lockName) continue;
        FileDescriptor run(::openat(root, name.c_str(), folderFlags));
        if (run.get() >= 0) {
            // O_NONBLOCK: a FIFO put in the lock's place must not stall the start.
            FileDescriptor lock(::openat(run.get(), lockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run
            LocalFiles::sys::removeAt(root, name);
        } else {
            LocalFiles::sys::removeAt(root, name);  // a file, a link or anything else but a folder
        }
    }
}

}  // namespace

RunFolder::RunFolder(const QString& root) {
    const QString absoluteRoot = QFileInfo(root).absoluteFilePath();
    try {
        root_ = openRoot(absoluteRoot);
        // Creation and sweeping take the root's lock in turn, so a sweep never meets a run folder
        // between its creation and its lock. Where the file system refuses locks, no run folder
        // is ever taken for an ended one.
        FileDescriptor rootLock(
            ::openat(root_.get(), lockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        while (rootLock.get() >= 0 && ::flock(rootLock.get(), LOCK_EX) != 0 && errno == EINTR) {}
        sweep(root_.get());

        const std::string name = native(LocalFiles::sys::uuidText());
        if (::mkdirat(root_.get(), name.c_str(), 0700) != 0)
            throw FileError(errno, Operation::workingFolder, absoluteRoot);
        FileDescriptor run(::openat(root_.get(), name.c_str(), folderFlags));
        lock_ = FileDescriptor(
            run.get() < 0 ? -1
                          : ::openat(run.get(), lockName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock_.get() < 0) {
            const int code = errno;
            LocalFiles::sys::removeAt(root_.get(), name);
            throw FileError(code, Operation::workingFolder, absoluteRoot);
        }
        ::flock(lock_.get(), LOCK_EX | LOCK_NB);
        name_ = name;
        path_ = absoluteRoot + u'/' + LocalFiles::sys::fromNative(name);
    } catch (const FileError& e) {
        failure_ = e;
    }
}

// The private copies are the user's photos: they leave with the run instead of waiting in the
// cache folder for the next start.
RunFolder::~RunFolder() {
    if (!name_.empty()) LocalFiles::sys::removeAt(root_.get(), name_);
}

namespace LocalFiles {

QString workingRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Nimbrel-Workspace");
}

}  // namespace LocalFiles
