// The table of functions one of the engine's modules hands out, opened the first time it is
// asked for and kept for the rest of the process.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "nimbrel/Module.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// The refusal of a file that needs a module which is missing or damaged; every other file is
// handled as usual. A reader that skips a damaged piece of a file lets this through: it is the
// file that cannot be judged, not the piece.
class MissingModule : public ImageError {
public:
    // `sentence` is a static text naming the module.
    explicit MissingModule(const char* sentence)
        : ImageError(ImageError::invalid, "module missing"), sentence_(sentence) {}
    const char* what() const noexcept override { return sentence_; }

private:
    const char* sentence_;
};

// Table is a struct of function pointers whose first member, `std::size_t size`, is
// sizeof(Table) in the build that made the module; the module's entry `entryName` returns it.
template <class Table>
class ModuleTable {
public:
    constexpr ModuleTable(std::string_view fileName, const char* entryName)
        : fileName_(fileName), entryName_(entryName) {}

    // The module's table, or null when the module is missing, cannot be loaded or is of another
    // build. A failed opening is tried again on the next call, so that a moment without memory
    // does not leave the module unavailable for the rest of a long run; a loader that could not
    // map the module for want of memory throws std::bad_alloc, since the module is not at fault.
    const Table* loaded() {
        if (const Table* t = table_.load(std::memory_order_acquire)) return t;
        const std::lock_guard lock(opening_);
        if (const Table* t = table_.load(std::memory_order_relaxed)) return t;
        const Table* t = open();
        table_.store(t, std::memory_order_release);
        return t;
    }

private:
    const Table* open() const {
        std::string error;
        void* entry = moduleEntry(fileName_, entryName_, error);
        if (!entry) {
            if (error.find("allocate memory") != std::string::npos || error.find("map segment") != std::string::npos)
                throw std::bad_alloc();
            return nullptr;
        }
        using Entry = const Table* (*)();
        const Table* table = std::bit_cast<Entry>(entry)();
        return table && table->size == sizeof(Table) ? table : nullptr;
    }

    const std::string_view fileName_;
    const char* const entryName_;
    std::atomic<const Table*> table_{nullptr};
    std::mutex opening_;
};

}  // namespace NimbrelEngine
