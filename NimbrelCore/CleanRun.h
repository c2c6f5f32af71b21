// clean() in steps, for a caller that stores the copy while it is verified (the command line
// writes the units out while a second thread assembles and verifies the copy).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Fingerprint.h"
#include "NimbrelEngine.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

class CleanRun {
public:
    // Reads the file and lays out its clean copy, failing as clean() fails up to that point;
    // nullopt when the file is no walked container (clean() hands those to the codec fallback).
    // The file's bytes must outlive the run.
    static std::optional<CleanRun> start(ByteSpan file, Policy policy);

    // The copy's units in order, not yet verified: the copy is exactly their bytes one after another.
    std::span<const ByteSpan> units() const { return copy_.units; }
    std::uint64_t bytes() const { return copy_.bytes(); }
    // Assembles the copy and verifies it by inspecting it again, or fails as clean() fails.
    // It changes nothing units() shows, so it may run on another thread while they are being
    // stored; callable once.
    Snapshot verify();
    // Returns the copy with its audit record, given what verify() found; callable once, after it.
    CleanCopy finish(Snapshot after);

private:
    CleanRun(const ContainerFormat& format, Policy policy, std::vector<Part> parts, Fingerprint fingerprint);

    const ContainerFormat* format_;
    Policy policy_;
    std::vector<Part> parts_;
    Fingerprint fingerprint_;
    CopyUnits copy_;
    bool rewritten_ = false;  // image data encoded anew to erase hidden text
    Bytes output_;
};

}  // namespace NimbrelEngine
