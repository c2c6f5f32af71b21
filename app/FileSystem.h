// The POSIX file work behind LocalFiles, in Qt's terms: path encoding, refusing-to-overwrite
// writes, the no-replace move and flushes (the work itself is nimbrel_posix's), and the removals.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "nimbrel/NimbrelEngine.h"

namespace LocalFiles::sys {

// Paths reach the kernel as the bytes Qt's file-name encoding gives them.
std::string native(const QString& path);
QString fromNative(const std::string& path);

// The 36-character upper-case canonical text of a fresh random UUID.
QString uuidText();

// Writes bytes to a new file created with `mode` (the umask still applies); an existing file is
// never touched (O_EXCL). On failure nothing is left behind and FileError (write) is thrown.
void writeNew(const QString& path, NimbrelEngine::ByteSpan bytes, mode_t mode);

// Makes the data of every file durable (fdatasync), several files at a time since the wait is
// the disk's; FileError (save) for the first file that fails.
void syncFiles(const QStringList& paths);

// Makes a folder's entries durable (fsync); FileError (save) on failure.
void syncFolder(const QString& path);

// Renames `from` to `to` only if nothing exists at `to` (renameat2 RENAME_NOREPLACE).
// FileError (save, `to`) otherwise.
void moveNew(const QString& from, const QString& to);

// Flags that open a folder only when it is one, never through a symbolic link.
inline constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The lock file a run folder or a delivery's temporary folder holds while its process lives.
inline constexpr char lockName[] = ".lock";

// The names in the open folder `folder`, "." and ".." left out, all read before the caller
// changes anything in it; none when it cannot be listed.
std::vector<std::string> namesIn(int folder);

// Removes `name` inside the open folder `folder`: a folder with everything in it, anything else
// (a symbolic link included) by unlinking it. Every step is relative to a folder already opened
// without following a link, so nothing outside is ever reached; errors are ignored.
void removeAt(int folder, const std::string& name);

}  // namespace LocalFiles::sys
