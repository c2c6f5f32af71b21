// The kernel's copy, no-replace moves and flushes. Each returns the errno of a failure (0 for
// none) so that every caller words it in its own way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel_posix {

// Copies all of `from` into the empty file `to` inside the kernel: a clone where the file system
// shares extents, otherwise copy_file_range over the data ranges only (holes stay holes).
// Returns false with errno set on failure.
bool copyContents(int from, int to);

// Renames `from` to `to` only if nothing exists at `to` (renameat2 RENAME_NOREPLACE).
int moveNoReplace(const std::string& from, const std::string& to);

// Makes a file's data durable (fdatasync).
int flushFile(const std::string& path);
// Makes a folder's entries durable (fsync).
int flushFolder(const std::string& path);

// A flush that failed: which path of the list, and why.
struct FlushFailure {
    std::size_t index;
    int code;
};
// Makes the data of every file durable, several files at a time since the wait is the disk's;
// the failure of the first file (in list order) that fails, if any does.
std::optional<FlushFailure> flushFiles(const std::vector<std::string>& paths);

}  // namespace nimbrel_posix
