// Work on a second thread beside the caller's, where it is large enough to repay the thread.
#pragma once

#include <cstdint>
#include <future>
#include <system_error>
#include <type_traits>

namespace NimbrelEngine {

// Below this many bytes of work (a digest, an inspection) a thread costs about as much as it saves.
inline constexpr std::uint64_t alongsideFromBytes = 1 << 20;

// Starts `work` on a second thread when it covers at least alongsideFromBytes; otherwise, or
// when no thread is to be had, it runs on the caller's thread when its result is first asked for.
template <typename Work>
std::future<std::invoke_result_t<Work&>> startAlongside(std::uint64_t bytes, Work work) {
    if (bytes >= alongsideFromBytes) {
        try {
            return std::async(std::launch::async, work);
        } catch (const std::system_error&) {
            // No thread to be had: run when asked.
        }
    }
    return std::async(std::launch::deferred, work);
}

}  // namespace NimbrelEngine
