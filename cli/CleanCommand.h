// `nimbrel clean`: a clean copy written to a new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "NewFile.h"
#include "nimbrel/NimbrelEngine.h"

namespace nimbrel_cli {

// How a staged copy reaches the disk before it is moved into place.
enum class Flush : std::uint8_t {
    // Each copy is flushed while it is verified (the disk works while the copy is checked).
    alone,
    // Nothing is flushed yet: the caller flushes many copies at once (StagedFile::flushTogether).
    later,
};

// A verified clean copy in its staged file, not yet in place, with its audit record.
struct StagedCopy {
    NimbrelEngine::MetadataAuditReport report;
    std::unique_ptr<nimbrel_posix::StagedFile> file;
};

// Cleans the file at `input` and stages the copy for a new file at `output`, failing exactly as
// clean() followed by nimbrel_posix::writeNewFile() would up to the move into place; only a
// copy that passed its check is returned. The disk takes the copy while it is verified.
StagedCopy stageCleanCopy(const std::filesystem::path& input, NimbrelEngine::Policy policy,
                          NimbrelEngine::CodecCopy codecCopy, const std::filesystem::path& output, Flush flush);

// Cleans the file at `input` into a new file at `output` and returns the audit record: the
// staged copy, flushed and moved into place.
NimbrelEngine::MetadataAuditReport cleanToFile(const std::filesystem::path& input, NimbrelEngine::Policy policy,
                                               NimbrelEngine::CodecCopy codecCopy,
                                               const std::filesystem::path& output);

}  // namespace nimbrel_cli
