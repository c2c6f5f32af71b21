// The application's stateless file work: intake into the working folder, the guarded whole-file
// read, preview images, and the two phases of export (staging, then delivery). Nothing here
// touches a Workspace; every function may run on any thread.
//
// Failures are thrown: NimbrelEngine::ImageError (the input is too large or cannot be cleaned),
// LocalIssue (nothing accepted; archive not verified), FileError (the file system refused) and
// Stopped (the caller asked the work to stop).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "Entry.h"
#include "FailureText.h"
#include "nimbrel/NimbrelEngine.h"

namespace LocalFiles {

// A file is copied or read only when its size is at most this (the engine's own limit).
inline constexpr std::int64_t sizeLimit = NimbrelEngine::maxFileBytes;
// The only extensions taken from inside a folder (compared lower-cased); files named directly
// are taken whatever their extension.
inline constexpr std::array<std::string_view, 9> supportedExtensions = {"png",  "jpeg", "jpg",  "webp", "heic",
                                                                        "heif", "tif",  "tiff", "avif"};
// Largest side of a preview image, in pixels.
inline constexpr int previewSize = 1100;

// Names the export gives to what it writes.
inline constexpr std::string_view copiesFolderName = "Nimbrel Copies";
inline constexpr std::string_view jsonAuditName = "Audit.json";
inline constexpr std::string_view csvAuditName = "Audit.csv";
inline constexpr std::string_view archiveName = "Nimbrel Copies.zip";

// The per-user root of every run's working folder: the user's cache folder + "/Nimbrel-Workspace".
QString workingRoot();

// Asked at the work's safe points (between files, before each blocking step): true stops it.
using StopCheck = std::function<bool()>;

// The work stopped because its StopCheck asked it to; what it had made so far is removed.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "stopped on request"; }
};

// Throws Stopped when `stop` asks for it.
inline void stopPoint(const StopCheck& stop) {
    if (stop && stop()) throw Stopped();
}

// --- Intake ------------------------------------------------------------------------------------

// The whole file. ImageError::large when the file system reports more than sizeLimit bytes;
// FileError (read) otherwise, described under `shownName` when one is given.
NimbrelEngine::Bytes read(const QString& path, const QString& shownName = {});

// Copies `source` into `folder` under a fresh UUID name (mode 0600, by the kernel's copy) and
// appends its Entry. Adds nothing for anything but a regular file; a symbolic link adds nothing.
// A private copy that cannot be made is a FileError (workingFolder) naming `folder`.
void copyIn(const QString& source, const QString& folder, QList<Entry>& entries);

// Every accepted file of `locations`, in order: folders are walked recursively, each folder's
// items in natural name order (IMG_2 before IMG_10; hidden names skipped, symbolic links and
// special files not followed or taken, only supportedExtensions taken), files named directly are
// taken as they are; a FIFO, socket or device named directly is refused with FileError (special).
// A file over sizeLimit is refused for itself: with `oversize` given it is listed there and the
// others are taken; without it, it fails the request (ImageError::large). Otherwise all or
// nothing: on any failure (Stopped included) the copies made so far are deleted. When nothing was
// accepted: LocalIssue naming the files too large (FailureText::tooLarge) when there were any,
// else LocalIssue::noSupportedImages().
// Reports files finished of the total; called from worker threads, never concurrently.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// `progress`, when given, hears how many of the files found have been taken so far, from the
// task that collects (0 of the total before the first, the total after the last).
QList<Entry> collect(const QStringList& locations, const QString& folder, const StopCheck& stop = {},
                     QList<FailureText::Oversize>* oversize = nullptr, const Progress& progress = {});

// A preview of the first image, orientation applied, the longer side at most previewSize.
// Nothing when the bytes do not decode or claim more pixels than a preview may cost.
std::optional<QImage> thumbnail(NimbrelEngine::ByteSpan bytes);

// --- Export ------------------------------------------------------------------------------------

// Cleans every entry under `policy` (TIFF, HEIC, HEIF and AVIF files as `codecCopy` says) into a fresh staging folder inside `folder` and returns what
// is to be delivered: the archive alone for a ZIP export; otherwise the copies in entry order,
// then "Audit.json" and "Audit.csv" when `auditFiles` is set. Copies are named after the entry with
// "-clean" and the clean copy's extension, made free with " 2", " 3", ... (see freeFileName).
// Fails with the first failing entry's error (in entry order) and then leaves no staging folder
// behind; that entry is then stored in `failedEntry` when one is given. A staging folder that
// cannot be made is a FileError (workingFolder) naming `folder`. A stop requested through
// `engineStop` also ends the cleaning of the file in hand at the engine's next step.
QStringList stageCopies(const QList<Entry>& entries, NimbrelEngine::Policy policy, NimbrelEngine::CodecCopy codecCopy,
                        bool auditFiles, bool zip,
                        const QString& folder, const Progress& progress = {}, Entry* failedEntry = nullptr,
                        const StopCheck& stop = {}, std::stop_token engineStop = {});

// Creates parent/name (missing parents too, mode 0700); an existing folder is accepted.
QString makeFolder(const QString& parent, const QString& name);

// Puts the staged items into `destination` in one step and returns the path of what arrived:
// one item under a free name, several items as a new folder "Nimbrel Copies XXXXXXXX". Nothing
// in the destination is ever replaced, and nothing appears there under a final name before its
// bytes are on disk; a name taken meanwhile by someone else gives way to the next free one.
// `stop` is asked until the final move, never after. ImageError::invalid for an empty list.
QString deliver(const QStringList& items, const QString& destination, const StopCheck& stop = {});

// Whether the bytes begin with the ZIP signature "PK".
bool verifyZip(NimbrelEngine::ByteSpan bytes);

// Deletes the staging folder that holds `staged`, when it lies directly in `folder`.
void removeStaging(const QStringList& staged, const QString& folder);

// Deletes a folder and everything in it, without following symbolic links; errors are ignored.
void removeFolder(const QString& path);

// folder/base.extension, or the first of "base 2.extension", "base 3.extension", ... that
// does not exist. Reserves nothing.
QString freeName(const QString& base, const QString& extension, const QString& folder);

}  // namespace LocalFiles
