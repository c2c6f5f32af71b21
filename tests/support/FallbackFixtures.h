// The codec fallback's test files (tests/data/fallback/) and views of the snapshots it makes:
// block names in order, a block by name, and the " · " that joins an image number to a group.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Bytes.h"
#include "nimbrel/NimbrelEngine.h"

namespace nimbrel::test {

inline const std::string dot = " \u00B7 ";

inline Bytes fixture(const std::string& name) {
    const char* root = std::getenv("NIMBREL_TEST_DATA");
    std::ifstream in(std::string(root ? root : "tests/data") + "/fallback/" + name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

inline std::vector<std::string> names(const NimbrelEngine::Snapshot& s) {
    std::vector<std::string> out;
    for (const NimbrelEngine::Block& b : s.blocks) out.push_back(b.name);
    return out;
}

inline const NimbrelEngine::Block* find(const NimbrelEngine::Snapshot& s, const std::string& name) {
    for (const NimbrelEngine::Block& b : s.blocks)
        if (b.name == name) return &b;
    return nullptr;
}

}  // namespace nimbrel::test
