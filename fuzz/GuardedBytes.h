// A copy of a fuzz input that ends right before an inaccessible page, so that a read past its end
// faults even inside libraries built without sanitizers (exiv2); the bytes before it stay poisoned
// for AddressSanitizer.
#pragma once

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

class GuardedBytes {
public:
    // Inputs longer than this are copied without the guard.
    static constexpr std::size_t capacity = 1 << 20;

    GuardedBytes() {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, capacity + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<std::uint8_t*>(p);
        if (mprotect(base_ + capacity, page, PROT_NONE) != 0) std::abort();
        ASAN_POISON_MEMORY_REGION(base_, capacity);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // The input copied so that its last byte is the last readable byte; valid until the next call.
    std::span<const std::uint8_t> place(const std::uint8_t* data, std::size_t size) {
        if (size > capacity) return {data, size};
        std::uint8_t* at = base_ + capacity - size;
        ASAN_UNPOISON_MEMORY_REGION(at, size);
        if (size > 0) std::memcpy(at, data, size);
        ASAN_POISON_MEMORY_REGION(base_, capacity - size);
        return {at, size};
    }

private:
    std::uint8_t* base_ = nullptr;
};
