#include "Delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFileInfo>

#include "FileError.h"
#include "FileRead.h"
#include "FileSystem.h"
#include "LocalFiles.h"
#include "Naming.h"

namespace LocalFiles {

namespace {

using NimbrelEngine::FileDescriptor;
using Operation = FileError::Operation;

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
    if (!sys::copyContents(in.get(), out.get()) || ::close(out.release()) != 0)
        throw FileError(errno, Operation::save, shown);
}

}  // namespace

Delivery prepareDelivery(const QStringList& items, const QString& destination) {
    if (items.isEmpty()) throw NimbrelEngine::ImageError(NimbrelEngine::ImageError::invalid);
    Delivery delivery;
    delivery.destination = destination;
    delivery.temporary = destination + u'/' + QString::fromUtf8(deliveryPrefix) + sys::uuidText();
    if (::mkdir(sys::native(delivery.temporary).c_str(), 0700) != 0)
        throw FileError(errno, Operation::saveIn, destination);
    try {
        if (items.size() == 1) {
            const QString name = QFileInfo(items.first()).fileName();
            delivery.ready = delivery.temporary + u'/' + name;
            place(items.first(), delivery.ready, destination);
            delivery.files << delivery.ready;
            delivery.final = freeName(stem(name), extension(name), destination);
        } else {
            delivery.ready = delivery.temporary + QStringLiteral("/Copies");
            if (::mkdir(sys::native(delivery.ready).c_str(), 0777) != 0)
                throw FileError(errno, Operation::saveIn, destination);
            for (const QString& item : items) {
                delivery.files << delivery.ready + u'/' + QFileInfo(item).fileName();
                place(item, delivery.files.back(), destination);
            }
            delivery.final = destination + u'/' + QString::fromUtf8(copiesFolderName) + u' ' + sys::uuidText().left(8);
        }
    } catch (...) {
        removeFolder(delivery.temporary);
        throw;
    }
    return delivery;
}

QString completeDelivery(const Delivery& delivery) {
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
    sys::moveNew(delivery.ready, delivery.final);
    try {
        sys::syncFolder(delivery.destination);
    } catch (const FileError&) {
        // The move has happened; only its durability is unconfirmed, which a power cut would
        // turn into the hidden temporary folder, never into a partial result.
    }
    return delivery.final;
}

QString deliver(const QStringList& items, const QString& destination) {
    const Delivery delivery = prepareDelivery(items, destination);
    try {
        completeDelivery(delivery);
    } catch (...) {
        removeFolder(delivery.temporary);
        throw;
    }
    removeFolder(delivery.temporary);
    return delivery.final;
}

}  // namespace LocalFiles
