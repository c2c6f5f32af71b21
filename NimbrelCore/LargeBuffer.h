// Large byte buffers: asks the kernel for huge pages, since faulting in a file-sized buffer
// 4 KiB at a time costs more than reading the file.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "NimbrelEngine.h"

namespace NimbrelEngine {

inline constexpr std::size_t hugePage = 2u << 20;
// Below this, faulting in one huge page costs more than the small pages the bytes need.
inline constexpr std::size_t hugePagesFrom = 4 * hugePage;

// Advises huge pages for the whole huge pages inside [begin, begin + bytes). Advice only: a
// kernel without transparent huge pages simply ignores or refuses it.
inline void adviseHugePages(void* begin, std::size_t bytes) {
    const auto at = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (at + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (at + bytes) & ~(hugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Reserves room for `bytes`, in huge pages when that pays.
inline void reserveLarge(Bytes& buffer, std::size_t bytes) {
    buffer.reserve(bytes);
    if (bytes >= hugePagesFrom) adviseHugePages(buffer.data(), buffer.capacity());
}

}  // namespace NimbrelEngine
