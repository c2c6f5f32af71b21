// clean() in two steps, for a caller that stores the copy while it is verified (the command
// line has the disk write it out meanwhile).
#pragma once

#include <optional>
#include <vector>

#include "Fingerprint.h"
#include "NimbrelEngine.h"

namespace NimbrelEngine {

struct ContainerFormat;

class CleanRun {
public:
    // Reads the file and assembles its clean copy, failing as clean() fails up to that point;
    // nullopt when the file is no walked container (clean() hands those to the codec fallback).
    // The file's bytes must outlive the run.
    static std::optional<CleanRun> start(ByteSpan file, Policy policy);

    // The copy as assembled, not yet verified.
    const Bytes& output() const { return output_; }
    // Verifies the copy by inspecting it again, or fails as clean() fails. It only reads the copy,
    // so it may run on another thread while output() is being stored.
    Snapshot verify() const;
    // Returns the copy with its audit record, given what verify() found; callable once.
    CleanCopy finish(Snapshot after);
    CleanCopy finish() { return finish(verify()); }

private:
    CleanRun(const ContainerFormat& format, Policy policy, std::vector<Part> parts, Fingerprint fingerprint);

    const ContainerFormat* format_;
    Policy policy_;
    std::vector<Part> parts_;
    Fingerprint fingerprint_;
    Bytes output_;
};

}  // namespace NimbrelEngine
