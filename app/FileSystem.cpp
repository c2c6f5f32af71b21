/*
 * Translates Qt paths to native bytes, hands the work to nimbrel_posix and raises a FileError from
 * the error number that comes back, zero meaning success. Removal differs: it reports nothing and
 * works down from an open parent folder, reading a folder's names before it deletes what they
 * stand for.
 */
#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "Descriptor.h"
#include "FileError.h"
#include "FileWork.h"
#include "LocalFiles.h"
#include "NewFile.h"

namespace LocalFiles::sys {

using nimbrel_posix::FileDescriptor;

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString fromNative(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// The upper case matters: the sweep in Delivery.cpp accepts only digits, A to F and hyphens after
// the prefix, so a lower-case name would not be recognised as a temporary folder.
QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void writeNew(const QString& path, NimbrelEngine::ByteSpan bytes, mode_t mode) {
    if (const int code = nimbrel_posix::writeExclusive(native(path), bytes, mode))
        throw FileError(code, FileError::Operation::write, path);
}

void syncFiles(const QStringList& paths) {
    std::vector<std::string> natives;
    natives.reserve(static_cast<std::size_t>(paths.size()));
    // One entry per path in the same order, because the failure's index is used below to find the
    // path to name.
    for (const QString& path : paths) natives.push_back(native(path));
    if (const auto failure = nimbrel_posix::flushFiles(natives))
        throw FileError(failure->code, FileError::Operation::save, paths[static_cast<qsizetype>(failure->index)]);
}

void syncFolder(const QString& path) {
    if (const int code = nimbrel_posix::flushFolder(native(path)))
        throw FileError(code, FileError::Operation::save, path);
}

void moveNew(const QString& from, const QString& to) {
    if (const int code = nimbrel_posix::moveNoReplace(native(from), native(to)))
        throw FileError(code, FileError::Operation::save, to);
}

std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own, so the caller's stays open and unmoved.
    DIR* listing = ::fdopendir(::openat(folder, ".", folderFlags));
    // A failed openat passes -1 to fdopendir, which then returns null as well, so both failures
    // end in an empty list.
    if (!listing) return names;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view child = item->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
    }
    ::closedir(listing);
    return names;
}

void removeAt(int folder, const std::string& name) {
    // Unlinking first lets the kernel tell what the name is: only EISDIR leads on to the folder
    // steps, while success or another error ends here.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR) return;
    const FileDescriptor inside(::openat(folder, name.c_str(), folderFlags));
    if (inside.get() < 0) return;
    for (const std::string& child : namesIn(inside.get())) removeAt(inside.get(), child);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

}  // namespace LocalFiles::sys

namespace LocalFiles {

void removeFolder(const QString& path) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    // The last component is removed relative to its parent: for "/d/x" this opens "/d" and removes
    // "x".
    nimbrel_posix::FileDescriptor parent(::open(sys::native(info.path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) sys::removeAt(parent.get(), sys::native(info.fileName()));
}

}  // namespace LocalFiles
