// `nimbrel export`: the window's import and export path, for scripts and batches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel_cli {

// Runs the export command on its arguments (those after "export"); returns the exit status.
int exportCommand(const std::vector<std::string>& args);

// The command lives in its own module, entered through a function of this name and type.
inline constexpr std::string_view exportModule = "libnimbrel-export.so";
inline constexpr char exportEntryName[] = "nimbrel_export_command";
using ExportEntry = int (*)(const std::vector<std::string>* args);

}  // namespace nimbrel_cli

extern "C" int nimbrel_export_command(const std::vector<std::string>* args);
