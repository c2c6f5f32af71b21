// Output files of the command line: no-overwrite atomic writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "NimbrelEngine.h"

namespace nimbrel_cli {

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
    void write(std::span<const NimbrelEngine::ByteSpan> pieces);
    void write(NimbrelEngine::ByteSpan bytes);
    // Waits until the bytes are on the disk; no more can be written after it.
    void flush();
    // Flushes, unless flush() did, and moves the file into place.
    void commit();

private:
    std::filesystem::path path_;
    std::string staging_;
    int fd_ = -1;
    bool flushed_ = false;
    std::uint64_t stored_ = 0;
};

// Writes bytes to a new file at path through a StagedFile.
void writeNewFile(const std::filesystem::path& path, NimbrelEngine::ByteSpan bytes);

}  // namespace nimbrel_cli
