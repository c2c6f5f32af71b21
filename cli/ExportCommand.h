// `nimbrel export`: the window's import and export path, for scripts and batches.
#pragma once

#include <string>
#include <vector>

namespace nimbrel_cli {

// Runs the export command on its arguments (those after "export"); returns the exit status.
int exportCommand(const std::vector<std::string>& args);

}  // namespace nimbrel_cli
