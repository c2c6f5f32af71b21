// Large byte buffers: asks the kernel for huge pages, since faulting in a file-sized buffer
// 4 KiB at a time costs more than reading the file.
#pragma once

#include <sys/mman.h>

#include <cstdint>

#include "NimbrelEngine.h"

namespace NimbrelEngine {

// Reserves room for `bytes` and advises huge pages for it; a no-op for small buffers.
inline void reserveLarge(Bytes& buffer, std::size_t bytes) {
    buffer.reserve(bytes);
    constexpr std::uintptr_t hugePage = 2u << 20;
    if (bytes < 4 * hugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(hugePage - 1);
    // Advice only: a kernel without transparent huge pages simply ignores or refuses it.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace NimbrelEngine
