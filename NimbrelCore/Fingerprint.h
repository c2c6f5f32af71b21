// A file's SHA-256 text taken beside other work on the same bytes.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// Digests a large file on a second thread from construction on, so that reading its units can
// go on meanwhile; a small file is digested when asked, where a thread would cost more than it
// saves. The bytes must outlive it; destruction waits for a digest under way.
class Fingerprint {
public:
    explicit Fingerprint(ByteSpan file);
    // The snapshot of the file with these blocks, as makeSnapshot makes it; callable once.
    Snapshot snapshot(std::vector<Block> blocks);

private:
    std::int64_t bytes_;
    std::future<std::string> digest_;
};

}  // namespace NimbrelEngine
