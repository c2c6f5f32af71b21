/*
 * Checks the sample image, first as a file and then as input to audit and clean. The loading tests
 * run in child processes that report through their exit codes: loadWith prepares a resource folder
 * and loadOnFourThreadsAtOnce competes for the first lookup. The remaining tests expect the sample
 * to show every kind of risk and each policy to remove its share of them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
namespace fs = std::filesystem;

namespace {

const std::string notice = "\u00a9 2026 Roveruva Studio";

// Compares raw bytes, so a needle may contain zero bytes and is found anywhere in the file, inside
// a chunk or across its fields.
bool containsText(const Bytes& data, std::string_view needle) {
    const auto n = asBytes(needle);
    return std::search(data.begin(), data.end(), n.begin(), n.end()) != data.end();
}

using RiskList = std::optional<std::vector<Risk>>;

// The risks of the first block of that name; nothing when there is none.
RiskList risksOf(const Snapshot& s, std::string_view name) {
    for (const Block& b : s.blocks)
        if (b.name == name) return b.risks;
    // Distinct from an empty list, which means that the block exists and has no risks.
    return std::nullopt;
}

}  // namespace

TEST(SampleImage, IsACompletePngUnderOneMegabyte) {
    const Bytes png = sample();
    // Has to be an ASSERT: the comparisons below read 8 and 12 bytes and would run outside a
    // shorter buffer.
    ASSERT_GT(png.size(), 100u);
    EXPECT_LT(png.size(), 1'048'576u);
    const Bytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    // A PNG's closing chunk: length zero, type, checksum. Comparing from the back requires these
    // to be the very last twelve bytes.
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_TRUE(std::equal(iend.rbegin(), iend.rend(), png.rbegin()));
}

// Each case runs in a fresh process, since the folder is looked up once per process.
namespace {

// Exit codes apart from those of a program that stops itself (1, or a signal).
enum Outcome { loaded = 10, invalidError = 11, isDirectoryError = 12, otherFailure = 13 };

enum class Layout { noBundle, emptyBundle, sampleIsFolder, tinySample };

// Runs only as the body of a death test, and leaves by _Exit with an Outcome as its code. The
// folder and NIMBREL_RESOURCES must be ready before sample() is called, because the first lookup
// holds for the whole process.
[[noreturn]] void loadWith(Layout layout) {
    std::string dir = (fs::temp_directory_path() / "nimbrel-sample-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so dir then holds the real path.
    if (!::mkdtemp(dir.data())) std::_Exit(otherFailure);
    const fs::path bundle = fs::path(dir) / "NimbrelCore_NimbrelCore.bundle";
    if (layout != Layout::noBundle) fs::create_directory(bundle);
    if (layout == Layout::sampleIsFolder) fs::create_directory(bundle / "Roveruva.png");
    // The temporary stream closes at the end of this statement, so the four bytes are on disk
    // before sample() reads them.
    if (layout == Layout::tinySample) std::ofstream(bundle / "Roveruva.png") << "tiny";
    ::setenv("NIMBREL_RESOURCES", dir.c_str(), 1);

    // Stays the result when an exception of some other type reaches the empty handler.
    Outcome outcome = otherFailure;
    try {
        // The bytes come back as stored; loading does not check that they form a PNG.
        outcome = sample() == Bytes{'t', 'i', 'n', 'y'} ? loaded : otherFailure;
    } catch (const ImageError& e) {
        outcome = e.member() == ImageError::invalid ? invalidError : otherFailure;
    } catch (const std::system_error& e) {
        outcome = e.code() == std::errc::is_a_directory ? isDirectoryError : otherFailure;
    } catch (...) {
    }
    // Must come before _Exit, which runs no destructors or other cleanup.
    fs::remove_all(dir);
    std::_Exit(outcome);
}

// Four threads race for the process's one-time folder lookup; all must read the same image.
[[noreturn]] void loadOnFourThreadsAtOnce() {
    Outcome outcome = otherFailure;
    try {
        std::vector<std::future<Bytes>> loads;
        // Without the async policy the calls could be deferred and run one after another in get(),
        // with no race at all.
        for (int i = 0; i < 4; ++i) loads.push_back(std::async(std::launch::async, [] { return sample(); }));
        std::vector<Bytes> got;
        for (auto& load : loads) got.push_back(load.get());
        const bool agree = std::all_of(got.begin(), got.end(), [&](const Bytes& b) { return b == got.front(); });
        // The last call reads once more after the race, when the lookup has settled.
        outcome = agree && got.front().size() > 100 && sample() == got.front() ? loaded : otherFailure;
    } catch (...) {
    }
    std::_Exit(outcome);
}

}  // namespace

TEST(SampleImage, ConcurrentFirstUseAgrees) {
    // This style starts the test program anew for the child. A plain fork would inherit a lookup
    // already made by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadOnFourThreadsAtOnce(), testing::ExitedWithCode(loaded), "");
}

TEST(SampleImage, ResourceFaultsAreErrorsNotStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadWith(Layout::noBundle), testing::ExitedWithCode(invalidError), "");
    EXPECT_EXIT(loadWith(Layout::emptyBundle), testing::ExitedWithCode(invalidError), "");
    EXPECT_EXIT(loadWith(Layout::sampleIsFolder), testing::ExitedWithCode(isDirectoryError), "");
    EXPECT_EXIT(loadWith(Layout::tinySample), testing::ExitedWithCode(loaded), "");
}

// These need the PNG reader, the analysers and the cleaner.
TEST(SampleImage, ShowsAllFourRisks) {
    const Snapshot s = audit(sample());
    EXPECT_EQ(s.risks(), (std::vector<Risk>{Risk::provenance, Risk::prompt, Risk::gps, Risk::serial}));
    EXPECT_EQ(risksOf(s, "eXIf"), (RiskList{{Risk::gps, Risk::serial}}));
    EXPECT_EQ(risksOf(s, "iTXt"), (RiskList{{Risk::provenance}}));
    EXPECT_EQ(risksOf(s, "tEXt"), (RiskList{{Risk::prompt}}));
}

TEST(SampleImage, CleaningUnderEachPolicy) {
    const Bytes png = sample();
    // The five zero bytes end the keyword, give the compression flag and method as 0, and end an
    // empty language tag and an empty translated keyword. Finding this run shows the notice is
    // stored uncompressed.
    const std::string copyrightChunk = std::string("iTXtCopyright") + std::string(5, '\0') + notice;

    const CleanCopy rights = clean(png, Policy::rights);
    EXPECT_TRUE(rights.report.after.risks().empty());
    EXPECT_TRUE(containsText(rights.data, copyrightChunk));
    // An empty list and not nullopt: the first iTXt block left is free of risks, where before
    // cleaning it showed provenance.
    EXPECT_EQ(risksOf(rights.report.after, "iTXt"), RiskList{std::vector<Risk>{}});

    const CleanCopy full = clean(png, Policy::full);
    EXPECT_TRUE(full.report.after.risks().empty());
    EXPECT_FALSE(containsText(full.data, "Roveruva Studio"));

    const CleanCopy ai = clean(png, Policy::ai);
    // This policy drops provenance and prompt but leaves location and serial number in place.
    EXPECT_EQ(ai.report.after.risks(), (std::vector<Risk>{Risk::gps, Risk::serial}));
    EXPECT_TRUE(containsText(ai.data, notice));
}
