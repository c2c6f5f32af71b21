// The POSIX file work behind LocalFiles: path encoding, refusing-to-overwrite writes, the
// kernel's copy and the no-replace move.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <QString>
#include <QStringList>

#include "NimbrelEngine.h"

namespace LocalFiles::sys {

// Paths reach the kernel as the bytes Qt's file-name encoding gives them.
std::string native(const QString& path);
QString fromNative(const std::string& path);

// The 36-character upper-case canonical text of a fresh random UUID.
QString uuidText();

// Writes bytes to a new file created with `mode` (the umask still applies); an existing file is
// never touched (O_EXCL). On failure nothing is left behind and FileError (write) is thrown.
void writeNew(const QString& path, NimbrelEngine::ByteSpan bytes, mode_t mode);

// Copies all of `from` into the empty file `to` inside the kernel: a clone where the file system
// shares extents, otherwise copy_file_range over the data ranges only (holes stay holes).
// Returns false with errno set on failure.
bool copyContents(int from, int to);

// Makes the data of every file durable (fdatasync), several files at a time since the wait is
// the disk's; FileError (save) for the first file that fails.
void syncFiles(const QStringList& paths);

// Makes a folder's entries durable (fsync); FileError (save) on failure.
void syncFolder(const QString& path);

// Renames `from` to `to` only if nothing exists at `to` (renameat2 RENAME_NOREPLACE).
// FileError (save, `to`) otherwise.
void moveNew(const QString& from, const QString& to);

// Removes `name` inside the open folder `folder`: a folder with everything in it, anything else
// (a symbolic link included) by unlinking it. Every step is relative to a folder already opened
// without following a link, so nothing outside is ever reached; errors are ignored.
void removeAt(int folder, const std::string& name);

}  // namespace LocalFiles::sys
