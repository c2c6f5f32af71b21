// Real outputs of image generators (tests/data/generators): every prompt and AI mark each one
// carries is flagged, and neither the AI preset nor the full one leaves any of them in a copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nimbrel/NimbrelEngine.h"

namespace {

using namespace NimbrelEngine;
namespace fs = std::filesystem;

// One row of expected.tsv: a file in the same folder and the risks that audit must find in it at
// the least.
struct Sample {
    std::string file;
    RiskSet risks;
};

// Skips the heading, then splits each row at its first tab; the rest is a comma-separated list of
// risk names, and an empty list gives an empty set. A table that cannot be opened gives no
// samples, which the test's minimum of ten catches.
std::vector<Sample> samples(const fs::path& folder) {
    std::ifstream table(folder / "expected.tsv");
    std::vector<Sample> out;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        Sample s;
        std::string risks, risk;
        std::getline(fields, s.file, '\t');
        std::getline(fields, risks);
        std::istringstream list(risks);
        while (std::getline(list, risk, ',')) s.risks.insert(*Risk::fromText(risk));
        out.push_back(std::move(s));
    }
    return out;
}

// A file that cannot be opened comes back empty, so the caller has to check for that.
Bytes contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

RiskSet risksOf(const Snapshot& snapshot) {
    RiskSet risks;
    for (const Risk r : snapshot.risks()) risks.insert(r);
    return risks;
}

TEST(GeneratorSamples, EveryPromptAndMarkIsFoundAndNoCopyKeepsOne) {
    const fs::path folder = fs::path(std::getenv("NIMBREL_TEST_DATA")) / "generators";
    const auto all = samples(folder);
    ASSERT_GE(all.size(), 10u);
    for (const Sample& s : all) {
        const Bytes file = contents(folder / s.file);
        ASSERT_FALSE(file.empty()) << s.file;
        const RiskSet found = risksOf(audit(file));
        // One-way check: a risk found beyond those in the table is no failure.
        for (const Risk r : s.risks.list()) EXPECT_TRUE(found.contains(r)) << s.file << ": " << r.rawValue();
        for (const Policy policy : {Policy::ai, Policy::full}) {
            const RiskSet left = risksOf(clean(file, policy).report.after);
            // Other risks may stay in the copy, since the loop also runs the narrower AI preset.
            EXPECT_FALSE(left.contains(Risk::prompt) || left.contains(Risk::provenance)) << s.file << ", " << policy.rawValue();
        }
    }
}

}  // namespace
