// Exit statuses of the command line, as sysexits.h names them, and the one table that gives each
// kind of failure its status: every command, the export module included, exits through it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "nimbrel/NimbrelEngine.h"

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

// Reports the exception being handled as its failure's last line on standard error and returns
// the exit status for it; call only inside a catch block. Nothing here allocates, so that running
// out of memory is reported as such.
inline int exitStatusOfCurrentException() {
    try {
        throw;
    } catch (const NimbrelEngine::ImageError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return exitStatus(Failure::image);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "nimbrel: %s\n", e.what());
        return exitStatus(Failure::file);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "nimbrel: out of memory\n");
        return exitStatus(Failure::memory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbrel: internal error: %s\n", e.what());
        return exitStatus(Failure::internal);
    } catch (...) {
        std::fprintf(stderr, "nimbrel: internal error\n");
        return exitStatus(Failure::internal);
    }
}

}  // namespace nimbrel_cli
