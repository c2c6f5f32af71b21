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

// Calls report(failure, lead, message) for the exception being handled and returns what it
// returns; call only inside a catch block. lead + message is what went wrong, in the words a
// command prints ("internal error: " is the lead of an unexpected failure, else it is empty).
// Nothing here allocates, so that running out of memory is reported as such.
template <class Report>
auto reportCurrentException(Report&& report) {
    try {
        throw;
    } catch (const NimbrelEngine::ImageError& e) {
        return report(Failure::image, "", e.what());
    } catch (const std::system_error& e) {
        return report(Failure::file, "", e.what());
    } catch (const std::bad_alloc&) {
        return report(Failure::memory, "", "out of memory");
    } catch (const std::exception& e) {
        return report(Failure::internal, "internal error: ", e.what());
    } catch (...) {
        return report(Failure::internal, "", "internal error");
    }
}

// Reports the exception being handled as its failure's last line on standard error and returns
// the exit status for it; call only inside a catch block. An image's refusal is the engine's own
// sentence; every other line names the program first.
inline int exitStatusOfCurrentException() {
    return reportCurrentException([](Failure failure, const char* lead, const char* message) {
        std::fprintf(stderr, "%s%s%s\n", failure == Failure::image ? "" : "nimbrel: ", lead, message);
        return exitStatus(failure);
    });
}

}  // namespace nimbrel_cli
