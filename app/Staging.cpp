// The first phase of export: every clean copy, the audit files and the archive, written into a
// fresh staging folder inside the working folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "AuditFiles.h"
#include "CleanCopies.h"
#include "Descriptor.h"
#include "FileError.h"
#include "FileSystem.h"
#include "LocalFiles.h"
#include "LocalIssue.h"
#include "ZipArchive.h"

namespace LocalFiles {

namespace {

QString child(const QString& folder, std::string_view name) { return folder + u'/' + QString::fromUtf8(name); }

// The first bytes of a file, at most `count`; none when it is empty.
NimbrelEngine::Bytes head(const QString& path, std::size_t count) {
    // Closed by its wrapper on every way out, the throws below included.
    nimbrel_posix::FileDescriptor fd(::open(sys::native(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw FileError(errno, FileError::Operation::read, path);
    NimbrelEngine::Bytes bytes(count);
    ssize_t got;
    // A signal can interrupt the read before any byte arrives, which is no failure, so it is tried
    // again. Other errors leave got negative and throw below.
    while ((got = ::read(fd.get(), bytes.data(), count)) < 0 && errno == EINTR) {
    }
    if (got < 0) throw FileError(errno, FileError::Operation::read, path);
    // A file of 2 bytes read with a count of 4 gives 2 bytes, and an empty file gives none.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

}  // namespace

// Creates missing parents too, and a folder that already exists is no error. The mode is set
// afterwards because create_directories takes no permissions and leaves them to the umask.
QString makeFolder(const QString& parent, const QString& name) {
    const QString path = parent + u'/' + name;
    std::error_code ec;
    std::filesystem::create_directories(sys::native(path), ec);
    if (ec) throw FileError(ec.value(), FileError::Operation::createFolder, path);
    ::chmod(sys::native(path).c_str(), 0700);
    return path;
}

// Compares only the two leading signature bytes, "PK"; the entries are not read. Input shorter
// than two bytes gives false before any index is used.
bool verifyZip(NimbrelEngine::ByteSpan bytes) { return bytes.size() >= 2 && bytes[0] == 0x50 && bytes[1] == 0x4B; }

QStringList stageCopies(const QList<Entry>& entries, NimbrelEngine::Policy policy, NimbrelEngine::CodecCopy codecCopy,
                        bool auditFiles, bool zip,
                        const QString& folder, const Progress& progress, Entry* failedEntry, const StopCheck& stop,
                        std::stop_token engineStop) {
    stopPoint(stop);
    QString staging;
    try {
        staging = makeFolder(folder, sys::uuidText());
    } catch (const FileError& e) {
        // Keeps the error code but names the working folder instead of the generated subfolder.
        throw FileError(e.code(), FileError::Operation::workingFolder, folder);
    }
    try {
        const QString copies = makeFolder(staging, QString::fromUtf8(copiesFolderName));
        CleanedCopies cleaned = cleanCopies(entries, policy, codecCopy, copies, auditFiles, progress, QThread::idealThreadCount(),
                                            failedEntry, stop, std::move(engineStop));
        QStringList staged = std::move(cleaned.files);
        if (auditFiles) {
            const QString json = child(copies, jsonAuditName), csv = child(copies, csvAuditName);
            sys::writeNew(json, NimbrelEngine::asBytes(auditJson(cleaned.reports)), 0666);
            sys::writeNew(csv, NimbrelEngine::asBytes(auditCsv(cleaned.reports)), 0666);
            staged << json << csv;
        }
        if (!zip) return staged;
        // A stop here throws inside the try, so the finished copies are removed as well.
        stopPoint(stop);
        // The archive lies beside the copies folder, one level higher than the copies;
        // removeStaging relies on this difference.
        const QString archive = child(staging, archiveName);
        writeZip(archive, QString::fromUtf8(copiesFolderName), staged);
        if (!verifyZip(head(archive, 4))) throw LocalIssue::zipNotVerified();
        return {archive};
    } catch (...) {
        // Reached by failures and stops alike, so a caller that gets an exception has no staging
        // folder to remove.
        removeFolder(staging);
        throw;
    }
}

void removeStaging(const QStringList& staged, const QString& folder) {
    if (staged.isEmpty()) return;
    const QFileInfo first(staged.first());
    // Finds the staging folder from the first path: W/S/x.zip gives W/S, and W/S/C/a.png, one
    // level deeper, also gives W/S.
    const QString holder = first.suffix() == u"zip" ? first.path() : QFileInfo(first.path()).path();
    // Deletes only a direct child of the working folder, so paths from elsewhere remove nothing.
    if (QDir::cleanPath(QFileInfo(holder).path()) == QDir::cleanPath(folder)) removeFolder(holder);
}

}  // namespace LocalFiles
