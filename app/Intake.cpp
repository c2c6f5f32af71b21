// Intake: the guarded whole-file read, the private copy of one file, and the walk that collects
// a request's files all or nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "FileError.h"
#include "FileRead.h"
#include "FileSystem.h"
#include "LocalFiles.h"
#include "LocalIssue.h"

namespace fs = std::filesystem;

namespace LocalFiles {

using NimbrelEngine::FileDescriptor;
using NimbrelEngine::ImageError;
using Operation = FileError::Operation;

namespace {

QString nameOf(const fs::path& path) { return sys::fromNative(path.filename().string()); }

bool supported(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(supportedExtensions.begin(), supportedExtensions.end(), extension) != supportedExtensions.end();
}

// Copies one file into the working folder. Anything but a regular file is skipped, except that
// a FIFO, socket or device the user `named` is refused: it was asked for and cannot be read.
void copyIn(const fs::path& source, const QString& folder, QList<Entry>& entries, bool named) {
    const QString shown = sys::fromNative(source.string());
    const auto regular = [&](const struct stat& st) {
        if (named && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) throw FileError(EINVAL, Operation::special, shown);
        return S_ISREG(st.st_mode);
    };
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) throw FileError(errno, Operation::read, shown);
    if (!regular(st)) return;
    if (st.st_size > sizeLimit) throw ImageError(ImageError::large);

    // O_NOFOLLOW and the second look keep a file swapped in after lstat from being taken.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) throw FileError(errno, Operation::read, shown);
    if (::fstat(in.get(), &st) != 0) throw FileError(errno, Operation::read, shown);
    if (!regular(st)) return;
    if (st.st_size > sizeLimit) throw ImageError(ImageError::large);

    const QString destination = folder + u'/' + sys::uuidText();
    const std::string target = sys::native(destination);
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // The private copy's own folder failed, not the user's file.
    if (out.get() < 0) throw FileError(errno, Operation::workingFolder, folder);
    if (!sys::copyContents(in.get(), out.get()) || ::close(out.release()) != 0) {
        const int code = errno;
        ::unlink(target.c_str());
        throw FileError(code, Operation::copy, shown);
    }
    entries.append(Entry{QUuid::createUuid(), nameOf(source), destination});
}

// The folder's supported files, recursively; hidden names are skipped and symbolic links are
// never followed. An unreadable sub-folder stops the walk with its error.
void walk(const fs::path& root, const QString& folder, QList<Entry>& accepted, const StopCheck& stop) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) throw FileError(ec.value(), Operation::list, sys::fromNative(root.string()));
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path path = it->path();
        const bool hidden = path.filename().string().starts_with('.');
        stopPoint(stop);
        if (hidden) it.disable_recursion_pending();
        else if (supported(path)) copyIn(path, folder, accepted, false);
        std::error_code typeError;
        const bool wasFolder = it->symlink_status(typeError).type() == fs::file_type::directory;
        it.increment(ec);
        if (ec) throw FileError(ec.value(), Operation::list, sys::fromNative((wasFolder ? path : path.parent_path()).string()));
    }
}

}  // namespace

NimbrelEngine::Bytes read(const QString& path, const QString& shownName) {
    try {
        return NimbrelEngine::readFileBytes(sys::native(path));
    } catch (const std::system_error& e) {
        throw FileError(e.code().value(), Operation::read, path, shownName);
    }
}

void copyIn(const QString& source, const QString& folder, QList<Entry>& entries) {
    copyIn(fs::path(sys::native(source)), folder, entries, false);
}

QList<Entry> collect(const QStringList& locations, const QString& folder, const StopCheck& stop) {
    QList<Entry> accepted;
    try {
        for (const QString& location : locations) {
            stopPoint(stop);
            const fs::path path = sys::native(location);
            struct stat st {};
            // A location that cannot be looked at is no folder; copyIn then reports why.
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(path, folder, accepted, stop);
            else copyIn(path, folder, accepted, true);
        }
        if (accepted.isEmpty()) throw LocalIssue::noSupportedImages();
    } catch (...) {
        for (const Entry& entry : accepted) ::unlink(sys::native(entry.url).c_str());
        throw;
    }
    return accepted;
}

}  // namespace LocalFiles
