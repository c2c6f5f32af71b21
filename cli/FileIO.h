// Output files of the command line: no-overwrite atomic writes.
#pragma once

#include <filesystem>
#include <string>

#include "NimbrelEngine.h"

namespace nimbrel_cli {

// Writes bytes to a new file at path: staged in a private temporary file in the same folder,
// flushed, then moved into place only if nothing exists there. Never overwrites; on failure
// nothing is left behind. System failures throw std::system_error.
void writeNewFile(const std::filesystem::path& path, NimbrelEngine::ByteSpan bytes);

}  // namespace nimbrel_cli
