// Exit statuses of the command line, as sysexits.h names them, and the one table that gives each
// kind of failure its status: every command, the export module included, exits through it.
#pragma once

#include <cstdint>

namespace nimbrel_cli {

inline constexpr int exitOK = 0;
inline constexpr int exitUsage = 64;     // the command line was wrong
inline constexpr int exitData = 65;      // an image cannot be used, or none was found
inline constexpr int exitSoftware = 70;  // an unexpected failure
inline constexpr int exitIO = 74;        // the file system refused, or memory ran out

// What stopped a command.
enum class Failure : std::uint8_t {
    usage,     // the arguments were wrong
    image,     // an image cannot be used, or none was found
    file,      // the file system refused, or an input is not a regular file
    memory,    // out of memory
    internal,  // anything else
};

// A command's exit status for the failure that stopped it. Out of memory is an I/O refusal (74)
// like a full disk: the work may succeed on another try, and scripts already read it as such.
constexpr int exitStatus(Failure failure) {
    switch (failure) {
    case Failure::usage: return exitUsage;
    case Failure::image: return exitData;
    case Failure::file: return exitIO;
    case Failure::memory: return exitIO;
    case Failure::internal: return exitSoftware;
    }
    return exitSoftware;
}

}  // namespace nimbrel_cli
