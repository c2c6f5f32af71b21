#include "Delivery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <QFileInfo>

#include "Descriptor.h"
#include "FileError.h"
#include "FileSystem.h"
#include "FileWork.h"
#include "LocalFiles.h"
#include "Naming.h"
#include "NewFile.h"

namespace LocalFiles {

namespace {

using nimbrel_posix::FileDescriptor;
using sys::folderFlags;
using sys::lockName;
using Operation = FileError::Operation;

// How many times a final name taken by another writer gives way to the next one.
constexpr int moveAttempts = 100;

// The hidden prefix every staging name shares.
constexpr std::string_view deliveryPrefix = nimbrel_posix::stagingPrefix;

// ".nimbrel-" and a UUID: the temporary folders deliveries make (the command line's own staged
// files are named otherwise).
bool temporaryName(std::string_view name) {
    if (!name.starts_with(deliveryPrefix) || name.size() != deliveryPrefix.size() + 36) return false;
    for (const char c : name.substr(deliveryPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-')) return false;
    return true;
}

// Removes the temporary folders that ended deliveries left in `destination`. A delivery writes a
// byte into its lock file once it holds the lock, so a free lock on a file with that byte is
// the mark of a process that has ended; a lock file still empty may belong to a delivery that is
// about to lock it, and a folder without one is left alone for the same reason.
void sweepEnded(const QString& destination) {
    FileDescriptor folder(::open(sys::native(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return;
    for (const std::string& name : sys::namesIn(folder.get())) {
        if (!temporaryName(name)) continue;
        FileDescriptor temporary(::openat(folder.get(), name.c_str(), folderFlags));
        if (temporary.get() < 0) continue;  // not a folder, or a link to one
        FileDescriptor lock(::openat(temporary.get(), lockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // none, or a live delivery
        if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        sys::removeAt(folder.get(), name);
    }
}

// Locks the new temporary folder as its delivery's own and marks the lock as taken. Where the
// file system refuses the lock, the folder stays unmarked: no later export ever takes it for an
// ended one, and this export goes on.
FileDescriptor lockTemporary(const QString& temporary, const QString& destination) {
    FileDescriptor folder(::open(sys::native(temporary).c_str(), folderFlags));
    FileDescriptor lock(
        folder.get() < 0 ? -1
                         : ::openat(folder.get(), lockName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) throw FileError(errno, Operation::saveIn, destination);
    int locked;
    while ((locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {}
    // A mark that fails leaves the lock file empty, which no sweep takes for an ended delivery.
    [[maybe_unused]] const ssize_t marked = locked == 0 ? ::write(lock.get(), "1", 1) : 0;
    return lock;
}

// Where `ready` goes: the first free name for one item, a new folder name for several.
QString finalName(const QString& ready, bool single, const QString& destination) {
    if (!single) return destination + u'/' + QString::fromUtf8(copiesFolderName) + u' ' + sys::uuidText().left(8);
    const QString name = QFileInfo(ready).fileName();
    return freeName(stem(name), extension(name), destination);
}

// Puts one staged file at `target`: a hard link costs nothing and leaves the staged file as it
// is; across file systems the kernel copies it.
void place(const QString& item, const QString& target, const QString& destination) {
    const std::string from = sys::native(item), to = sys::native(target);
    const QString shown = destination + u'/' + QFileInfo(item).fileName();
    if (::link(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
        throw FileError(errno, Operation::save, shown);
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw FileError(errno, Operation::read, item);
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) throw FileError(errno, Operation::save, shown);
    if (!nimbrel_posix::copyContents(in.get(), out.get()) || ::close(out.release()) != 0)
        throw FileError(errno, Operation::save, shown);
}

}  // namespace

Delivery prepareDelivery(const QStringList& items, const QString& destination, const StopCheck& stop) {
    if (items.isEmpty()) throw NimbrelEngine::ImageError(NimbrelEngine::ImageError::invalid);
    sweepEnded(destination);
    Delivery delivery;
    delivery.destination = destination;
    delivery.temporary = destination + u'/' + QString::fromUtf8(deliveryPrefix) + sys::uuidText();
    if (::mkdir(sys::native(delivery.temporary).c_str(), 0700) != 0)
        throw FileError(errno, Operation::saveIn, destination);
    try {
        delivery.lock = lockTemporary(delivery.temporary, destination);
        if (items.size() == 1) {
            delivery.ready = delivery.temporary + u'/' + QFileInfo(items.first()).fileName();
            place(items.first(), delivery.ready, destination);
            delivery.files << delivery.ready;
        } else {
            delivery.ready = delivery.temporary + QStringLiteral("/Copies");
            if (::mkdir(sys::native(delivery.ready).c_str(), 0777) != 0)
                throw FileError(errno, Operation::saveIn, destination);
            for (const QString& item : items) {
                stopPoint(stop);
                delivery.files << delivery.ready + u'/' + QFileInfo(item).fileName();
                place(item, delivery.files.back(), destination);
            }
        }
        delivery.final = finalName(delivery.ready, items.size() == 1, destination);
    } catch (...) {
        removeFolder(delivery.temporary);
        throw;
    }
    return delivery;
}

QString completeDelivery(const Delivery& delivery, const StopCheck& stop) {
    // Every byte and every name inside is on disk before anything carries its final name. Files
    // are flushed one by one rather than the whole file system, which would also write out the
    // private copies and whatever else is pending there: exporting 1,000 JPEGs (119 MB) took
    // 1.2-1.7 s this way and 4.7-5.3 s with one syncfs, on a disk shared with other writers.
    try {
        sys::syncFiles(delivery.files);
        sys::syncFolder(QFileInfo(delivery.files.first()).path());
    } catch (const FileError& e) {
        throw FileError(e.code(), Operation::save, delivery.final);
    }
    stopPoint(stop);
    const bool single = delivery.files.size() == 1 && delivery.files.first() == delivery.ready;
    QString final = delivery.final;
    for (int attempt = 1;; ++attempt) {
        try {
            sys::moveNew(delivery.ready, final);
            break;
        } catch (const FileError& e) {
            // Another export took the name after it was picked; it stays theirs.
            if (e.code() != EEXIST || attempt == moveAttempts) throw;
        }
        final = finalName(delivery.ready, single, delivery.destination);
    }
    try {
        sys::syncFolder(delivery.destination);
    } catch (const FileError&) {
        // The move has happened; only its durability is unconfirmed, which a power cut would
        // turn into the hidden temporary folder, never into a partial result.
    }
    return final;
}

QString deliver(const QStringList& items, const QString& destination, const StopCheck& stop) {
    stopPoint(stop);
    const Delivery delivery = prepareDelivery(items, destination, stop);
    QString final;
    try {
        final = completeDelivery(delivery, stop);
    } catch (...) {
        removeFolder(delivery.temporary);
        throw;
    }
    removeFolder(delivery.temporary);
    return final;
}

}  // namespace LocalFiles
