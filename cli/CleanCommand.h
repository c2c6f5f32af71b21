// `nimbrel clean`: a clean copy written to a new file.
#pragma once

#include <filesystem>

#include "nimbrel/NimbrelEngine.h"

namespace nimbrel_cli {

// Cleans the file at `input` into a new file at `output` and returns the audit record, failing
// exactly as clean() followed by nimbrel_posix::writeNewFile() would. The disk writes the copy
// out while the copy is verified, instead of after.
NimbrelEngine::MetadataAuditReport cleanToFile(const std::filesystem::path& input, NimbrelEngine::Policy policy,
                                               NimbrelEngine::CodecCopy codecCopy,
                                               const std::filesystem::path& output);

}  // namespace nimbrel_cli
