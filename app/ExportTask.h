// The import and the export as plain calls on the caller's thread: the window's Workspace runs
// them on its background tasks, `nimbrel export` runs them one after the other.
#pragma once

#include <optional>
#include <stop_token>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Entry.h"
#include "FailureText.h"
#include "FileError.h"
#include "LocalFiles.h"
#include "Outcome.h"
#include "nimbrel/NimbrelEngine.h"

namespace ExportTask {

// What an import took.
struct Imported {
    QList<Entry> entries;
    Outcome outcome;
    // Files left out for their size while the others were taken.
    QList<FailureText::Oversize> oversize;
};

// Copies the files and folders of `locations` into the working folder `folder` and lists them
// (LocalFiles::collect, files over the size limit left out and listed). `unusable`, when set,
// is why there is no working folder: the import then fails with it. Never throws: a failure is
// the outcome, with nothing taken.
Imported importFiles(const QStringList& locations, const QString& folder, const std::optional<FileError>& unusable,
                     const LocalFiles::StopCheck& stop = {}, const LocalFiles::Progress& progress = {});

// What an export is asked to do.
struct Request {
    QList<Entry> entries;
    NimbrelEngine::Policy policy = NimbrelEngine::Policy::rights;
    NimbrelEngine::CodecCopy codecCopy = NimbrelEngine::CodecCopy::keepFormat;
    bool auditFiles = true;  // "Audit.json" and "Audit.csv" too
    bool zip = false;
    QString destination;
};

// How an export ended.
struct Exported {
    QString delivered;  // the path of what arrived in the destination, on success
    Outcome outcome;    // an image failure's description names the file it stopped at
    // The entry the export stopped at, when it stopped at one, and why, without its name.
    QUuid failedEntry;
    QString failedReason;
};

// Cleans the request's entries into a staging folder inside the working folder `folder`, then
// delivers them into the destination (LocalFiles::stageCopies, then deliver); the staging folder
// is removed either way. `unusable` as for importFiles. `progress` hears the files cleaned of
// the total. Never throws: a failure is the outcome, with nothing saved.
Exported exportEntries(const Request& request, const QString& folder, const std::optional<FileError>& unusable,
                       const LocalFiles::Progress& progress = {}, const LocalFiles::StopCheck& stop = {},
                       std::stop_token engineStop = {});

// The status line of an import: the files left out for their size, or "" when none was.
QString importNote(const Imported& imported);
// The status line of an export that succeeded: "Saved NAME.".
QString savedNote(const Exported& exported);

}  // namespace ExportTask
