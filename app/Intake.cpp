// Intake: the guarded whole-file read, the private copy of one file, and the walk that collects
// a request's files all or nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "Descriptor.h"
#include "FailureText.h"
#include "FileError.h"
#include "FileSystem.h"
#include "FileWork.h"
#include "LocalFiles.h"
#include "LocalIssue.h"
#include "nimbrel/FileRead.h"

namespace fs = std::filesystem;

namespace LocalFiles {

using nimbrel_posix::FileDescriptor;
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

// A file too large to inspect: noted when the caller keeps a list, else refused.
void refuse(const fs::path& source, std::int64_t size, QList<FailureText::Oversize>* oversize) {
    if (!oversize) throw ImageError(ImageError::large);
    oversize->append({nameOf(source), size});
}

// Copies one file into the working folder. Anything but a regular file is skipped, except that
// a FIFO, socket or device the user `named` is refused: it was asked for and cannot be read. A
// file over the size limit is noted in `oversize` when it is given, else refused.
void copyIn(const fs::path& source, const QString& folder, QList<Entry>& entries, bool named,
            QList<FailureText::Oversize>* oversize) {
    const QString shown = sys::fromNative(source.string());
    const auto regular = [&](const struct stat& st) {
        if (named && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) throw FileError(EINVAL, Operation::special, shown);
        return S_ISREG(st.st_mode);
    };
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) throw FileError(errno, Operation::read, shown);
    if (!regular(st)) return;
    if (st.st_size > sizeLimit) return refuse(source, st.st_size, oversize);

    // O_NOFOLLOW and the second look keep a file swapped in after lstat from being taken.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) throw FileError(errno, Operation::read, shown);
    if (::fstat(in.get(), &st) != 0) throw FileError(errno, Operation::read, shown);
    if (!regular(st)) return;
    if (st.st_size > sizeLimit) return refuse(source, st.st_size, oversize);

    const QString destination = folder + u'/' + sys::uuidText();
    const std::string target = sys::native(destination);
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // The private copy's own folder failed, not the user's file.
    if (out.get() < 0) throw FileError(errno, Operation::workingFolder, folder);
    if (!nimbrel_posix::copyContents(in.get(), out.get()) || ::close(out.release()) != 0) {
        const int code = errno;
        ::unlink(target.c_str());
        throw FileError(code, Operation::copy, shown);
    }
    entries.append(Entry{QUuid::createUuid(), nameOf(source), destination});
}

// Whether `a` comes before `b` in natural order: runs of digits compare by their value, so that
// IMG_2 comes before IMG_10; other characters compare without regard to letter case, and names
// equal that way by their bytes.
bool naturalLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && digit(a[endA])) ++endA;
            while (endB < b.size() && digit(b[endB])) ++endB;
            std::size_t zeroA = i, zeroB = j;
            while (zeroA + 1 < endA && a[zeroA] == '0') ++zeroA;
            while (zeroB + 1 < endB && b[zeroB] == '0') ++zeroB;
            const std::string_view numberA(a.data() + zeroA, endA - zeroA), numberB(b.data() + zeroB, endB - zeroB);
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (numberA != numberB) return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        const char ca = lower(a[i]), cb = lower(b[j]);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

// A file the request takes: found in a folder, or named by the user (see copyIn).
struct Source {
    fs::path path;
    bool named = false;
};

// The folder's supported files, recursively, each folder's items in natural name order; hidden
// names are skipped and symbolic links are never followed. An unreadable sub-folder stops the
// walk with its error.
void walk(const fs::path& root, std::vector<Source>& found, const StopCheck& stop) {
    std::vector<fs::directory_entry> items;
    {
        std::error_code ec;
        fs::directory_iterator it(root, fs::directory_options::none, ec);
        if (ec) throw FileError(ec.value(), Operation::list, sys::fromNative(root.string()));
        for (const fs::directory_iterator end; it != end;) {
            stopPoint(stop);
            if (!it->path().filename().string().starts_with('.')) items.push_back(*it);
            it.increment(ec);
            if (ec) throw FileError(ec.value(), Operation::list, sys::fromNative(root.string()));
        }
    }
    std::sort(items.begin(), items.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return naturalLess(a.path().filename().string(), b.path().filename().string());
    });
    for (const fs::directory_entry& item : items) {
        stopPoint(stop);
        std::error_code typeError;
        if (item.symlink_status(typeError).type() == fs::file_type::directory) walk(item.path(), found, stop);
        else if (supported(item.path())) found.push_back({item.path(), false});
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
    copyIn(fs::path(sys::native(source)), folder, entries, false, nullptr);
}

QList<Entry> collect(const QStringList& locations, const QString& folder, const StopCheck& stop,
                     QList<FailureText::Oversize>* oversize, const Progress& progress) {
    QList<Entry> accepted;
    try {
        // Every file is found before any is copied, so that the count has its total.
        std::vector<Source> sources;
        for (const QString& location : locations) {
            stopPoint(stop);
            const fs::path path = sys::native(location);
            struct stat st {};
            // A location that cannot be looked at is no folder; copyIn then reports why.
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(path, sources, stop);
            else sources.push_back({path, true});
        }
        const auto total = static_cast<qint64>(sources.size());
        for (qint64 done = 0; done < total; ++done) {
            stopPoint(stop);
            if (progress) progress(done, total);
            const Source& source = sources[static_cast<std::size_t>(done)];
            copyIn(source.path, folder, accepted, source.named, oversize);
        }
        if (progress) progress(total, total);
        // Only files too large: their sizes are the answer.
        if (accepted.isEmpty() && oversize && !oversize->isEmpty()) throw LocalIssue(FailureText::tooLarge(*oversize));
        if (accepted.isEmpty()) throw LocalIssue::noSupportedImages();
    } catch (...) {
        for (const Entry& entry : accepted) ::unlink(sys::native(entry.url).c_str());
        throw;
    }
    return accepted;
}

}  // namespace LocalFiles
