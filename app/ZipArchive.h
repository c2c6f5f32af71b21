// The export's ZIP archive, written with libzip.
#pragma once

#include <QString>
#include <QStringList>

namespace LocalFiles {

// Writes a new archive at `archive` holding `files`, in order, as folderName/<file name>.
// Deterministic and free of machine details: one fixed modification time, fixed Unix
// attributes, no extra fields. Images that are already compressed are stored, other files
// deflated. FileError (write) on failure; nothing is left at `archive` then.
void writeZip(const QString& archive, const QString& folderName, const QStringList& files);

}  // namespace LocalFiles
