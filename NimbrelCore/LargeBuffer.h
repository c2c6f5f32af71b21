// Large byte buffers: asks the kernel for huge pages, since faulting in a file-sized buffer
// 4 KiB at a time costs more than reading the file.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

inline constexpr std::size_t hugePage = 2u << 20;
// From one huge page up. A 4 KiB page fault costs microseconds (a 7.7 MB copy took 9 to 13 ms in
// small pages and under 3 ms in huge ones), far more than zeroing the rest of a huge page.
inline constexpr std::size_t hugePagesFrom = hugePage;

// Advises huge pages for the whole pages inside [data, data + bytes); a no-op for small blocks.
inline void adviseHugePages(const void* data, std::size_t bytes) {
    if (bytes < hugePagesFrom) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(hugePage - 1);
    // Advice only: a kernel without transparent huge pages simply ignores or refuses it.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Reserves room for `bytes` and advises huge pages for it.
inline void reserveLarge(Bytes& buffer, std::size_t bytes) {
    buffer.reserve(bytes);
    adviseHugePages(buffer.data(), buffer.capacity());
}

// A block of `bytes` left uninitialised (the caller fills all of it), with huge pages advised.
inline std::shared_ptr<std::uint8_t[]> uninitialisedLarge(std::size_t bytes) {
    auto block = std::make_shared_for_overwrite<std::uint8_t[]>(bytes);
    adviseHugePages(block.get(), bytes);
    return block;
}

}  // namespace NimbrelEngine
