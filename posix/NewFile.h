// New files that never replace anything: the durable staged kind that appears under its name
// only once its bytes are on the disk, and the plain exclusive kind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel_posix {

using ByteSpan = std::span<const std::uint8_t>;

// Every hidden name Nimbrel makes beside the user's files while it writes starts with this: the
// staging files below and the application's delivery folders.
inline constexpr std::string_view stagingPrefix = ".nimbrel-";

// A new file at `path`, staged in a private unnamed file in the same folder (a hidden named one
// where the file system has no unnamed files) until commit() flushes it and links or moves it into
// place, only if nothing exists there. Never overwrites; a staging that fails or is never
// committed leaves nothing behind, and an unnamed one leaves nothing even when the process is killed. System failures throw
// std::system_error naming `path` (the folder, when no staging file can be made there).
class StagedFile {
public:
    // Refuses at once when something exists at `path`, so no work is staged for nothing.
    explicit StagedFile(std::filesystem::path path);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes the pieces one after another, after anything written before, and has the disk start
    // on them as they go; flush() waits for the rest.
    void write(std::span<const ByteSpan> pieces);
    void write(ByteSpan bytes);
    // Waits until the bytes are on the disk; no more can be written after it.
    void flush();
    // Flushes, unless flush() or flushTogether() did, and moves the file into place.
    void commit();

    // Flushes the bytes of every file with one flush of each file system they lie on (syncfs), as
    // a caller that commits many files at once does instead of one flush each; the files then
    // count as flushed. A failure throws std::system_error naming a file of the file system that
    // failed, and no file counts as flushed.
    static void flushTogether(std::span<StagedFile* const> files);

private:
    // Gives the staged file the usual permissions of a new file (it was made 0600).
    void publishMode();

    std::filesystem::path path_;
    std::string staging_;
    int fd_ = -1;
    bool flushed_ = false;
    std::uint64_t stored_ = 0;
};

// Writes bytes to a new file at path through a StagedFile.
void writeNewFile(const std::filesystem::path& path, ByteSpan bytes);

// Writes bytes to a new file created with `mode` (the umask still applies), without flushing
// them; an existing file is never touched (O_EXCL). Returns 0, or the errno of the failure after
// removing what it had created.
int writeExclusive(const std::string& path, ByteSpan bytes, mode_t mode);

}  // namespace nimbrel_posix
