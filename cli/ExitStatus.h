// Exit statuses of the command line, as sysexits.h names them.
#pragma once

namespace nimbrel_cli {

inline constexpr int exitOK = 0;
inline constexpr int exitUsage = 64;     // the command line was wrong
inline constexpr int exitData = 65;      // an image cannot be used, or none was found
inline constexpr int exitSoftware = 70;  // an unexpected failure
inline constexpr int exitIO = 74;        // the file system refused

}  // namespace nimbrel_cli
