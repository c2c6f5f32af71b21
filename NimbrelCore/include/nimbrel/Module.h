// Modules of ours that are opened on first use, so that a run which never needs one never maps
// it or the libraries it pulls in.
#pragma once

#include <string>
#include <string_view>

namespace NimbrelEngine {

// The entry `symbol` of the module `fileName`, looked for in the module folder beside the
// running executable (the same relative place in the build tree and in an installation); null
// when the module is missing, cannot be loaded or lacks the entry, with the loader's reason in
// `error`. A loaded module stays loaded for the rest of the process.
void* moduleEntry(std::string_view fileName, const char* symbol, std::string& error);

}  // namespace NimbrelEngine
