/*
 * Runs an import or an export to its end and turns whatever is thrown into an Outcome, so callers
 * read a result instead of catching. An export passes through staging, delivery and cleanup in
 * that order, and its handler repeats the cleanup with whatever had been staged. The two note
 * functions only word results already returned.
 */
#include "ExportTask.h"

#include <QFileInfo>

namespace ExportTask {

Imported importFiles(const QStringList& locations, const QString& folder, const std::optional<FileError>& unusable,
                     const LocalFiles::StopCheck& stop, const LocalFiles::Progress& progress) {
    QList<FailureText::Oversize> oversize;
    try {
        if (unusable) throw *unusable;
        QList<Entry> entries = LocalFiles::collect(locations, folder, stop, &oversize, progress);
        return {std::move(entries), {}, std::move(oversize)};
    } catch (...) {
        // Sizes noted before the failure are dropped here; when only too large files were found,
        // the LocalIssue that collect throws already carries them in its text.
        return {{}, Outcome::ofCurrentException(), {}};
    }
}

Exported exportEntries(const Request& request, const QString& folder, const std::optional<FileError>& unusable,
                       const LocalFiles::Progress& progress, const LocalFiles::StopCheck& stop,
                       std::stop_token engineStop) {
    // Declared outside the try because the handler needs it too; it is still empty when the
    // failure came before stageCopies returned.
    QStringList staged;
    Entry failedEntry;
    try {
        if (unusable) throw *unusable;
        staged = LocalFiles::stageCopies(request.entries, request.policy, request.codecCopy, request.auditFiles,
                                         request.zip, folder, progress, &failedEntry, stop, std::move(engineStop));
        const QString delivered = LocalFiles::deliver(staged, request.destination, stop);
        LocalFiles::removeStaging(staged, folder);
        return {delivered, {}, {}, {}};
    } catch (...) {
        Outcome failure = Outcome::ofCurrentException();
        failure.subject = failedEntry.name;
        // Taken before the name goes in front, so failedReason stays bare while the description
        // becomes "IMG_1.jpg: REASON".
        const QString reason = failure.description;
        // An image failure is the file's own: it is named, so that it can be found in the queue.
        if (failure.kind == Outcome::Kind::image)
            failure.description = FailureText::named(failedEntry.name, failure.description);
        LocalFiles::removeStaging(staged, folder);
        return {{}, failure, failedEntry.id, reason};
    }
}

QString importNote(const Imported& imported) {
    if (imported.oversize.isEmpty()) return {};
    return QStringLiteral("Not added: ") + FailureText::tooLarge(imported.oversize);
}

QString savedNote(const Exported& exported) {
    return QStringLiteral("Saved %1.").arg(QFileInfo(exported.delivered).fileName());
}

}  // namespace ExportTask
