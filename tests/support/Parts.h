// Views of a reader's part list for tests: the names in order, and whether the parts tile a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

namespace nimbrel::test {

inline std::vector<std::string> names(const std::vector<NimbrelEngine::Part>& parts) {
    std::vector<std::string> out;
    for (const NimbrelEngine::Part& p : parts) out.push_back(p.name);
    return out;
}

// The parts must cover [0, length) in order, with no gap and no overlap.
inline void expectTiling(const std::vector<NimbrelEngine::Part>& parts, std::int64_t length) {
    std::int64_t at = 0;
    for (const NimbrelEngine::Part& p : parts) {
        EXPECT_EQ(p.range.lower, at) << p.name;
        EXPECT_LE(p.range.lower, p.range.upper) << p.name;
        at = p.range.upper;
    }
    EXPECT_EQ(at, length);
}

}  // namespace nimbrel::test
