// clean() in steps, for a caller that stores the copy while it is verified (the command line
// writes the units out while a second thread assembles and verifies the copy).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

class CleanRun {
public:
    // Reads the file and lays out its clean copy, failing as clean() fails up to that point;
    // nullopt when the file is no walked container (clean() hands those to the codec fallback).
    // The file's bytes must outlive the run.
    static std::optional<CleanRun> start(ByteSpan file, Policy policy);

    // The copy's units in order, not yet verified: the copy is exactly their bytes one after another.
    std::span<const ByteSpan> units() const;
    std::uint64_t bytes() const;
    // Assembles the copy and verifies it by inspecting it again, or fails as clean() fails.
    // It changes nothing units() shows, so it may run on another thread while they are being
    // stored; callable once.
    Snapshot verify();
    // Returns the copy with its audit record, given what verify() found; callable once, after it.
    CleanCopy finish(Snapshot after);

    CleanRun(CleanRun&&) noexcept;
    CleanRun& operator=(CleanRun&&) noexcept;
    ~CleanRun();

private:
    // The container's layout, the parts and the copy's units: the engine's own, in Cleaner.cpp.
    struct State;
    explicit CleanRun(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace NimbrelEngine
