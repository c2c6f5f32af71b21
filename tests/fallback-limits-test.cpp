// The codec fallback against files built to make it work without bound: refused before libtiff,
// libheif or exiv2 read them, or read within bounds; and never "nothing found" for a file it
// could not look at.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <string>

#include "HostileFiles.h"
#include "ImageErrors.h"
#include "PngBuilder.h"
#include "codec/CodecFallback.h"
#include "nimbrel/Thumbnail.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;
using namespace nimbrel::test::hostile;

namespace {

constexpr std::uint32_t MiB = 1024 * 1024;

const Block* blockNamed(const Snapshot& s, std::string_view name) {
    for (const Block& b : s.blocks)
        if (b.name == name) return &b;
    return nullptr;
}

bool carries(const Block* b, Risk r) {
    return b && std::find(b->risks.begin(), b->risks.end(), r) != b->risks.end();
}

rlim_t addressSpace() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

TEST(FallbackLimits, InflatingStructuresAreRefusedBeforeTheyAreRead) {
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"one page whose 200 tags share a 4 MB value", sharedTiff({.sharedBytes = 4 * MiB, .sharedTags = 200})},
        {"1,000 pages sharing a 1 MB description", sharedTiff({.pages = 1000, .sharedBytes = MiB})},
        {"more pages than the page limit", sharedTiff({.pages = 10'001, .sharedBytes = 16})},
        {"1,000 images whose Exif items share a 4 MB extent", heicWithExif(1000, 4 * MiB, true)},
        {"more top-level images than libheif handles in time", heicWithExif(1001, 64, false)},
        {"more items than the item limit", heicWithExif(2001, 64, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IMAGE_ERROR(auditFallback(c.file), ImageError::large);
        EXPECT_IMAGE_ERROR(rebuildTIFF(c.file, Policy::full), ImageError::large);
        EXPECT_FALSE(heifThumbnail(c.file, 64));
    }
}

TEST(FallbackLimits, SharedValuesWithinTheLimitsAreReadWhole) {
    const Snapshot tiff = auditFallback(sharedTiff({.sharedBytes = MiB, .sharedTags = 20, .gps = true}));
    EXPECT_TRUE(carries(blockNamed(tiff, "Image 1 \u00B7 {GPS}"), Risk::gps));
    EXPECT_TRUE(carries(blockNamed(tiff, "Image 1 \u00B7 {TIFF}"), Risk::prompt));

    // One Exif item per image, all in one extent: every image shows its GPS directory.
    const Snapshot heic = auditFallback(heicWithExif(50, 4096, true));
    for (int n = 1; n <= 50; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(carries(blockNamed(heic, "Image " + std::to_string(n) + " \u00B7 {GPS}"), Risk::gps));
    }
}

TEST(FallbackLimits, APageThatCannotBeReadCarriesEveryRisk) {
    // Page 2 lists no width or length, so libtiff cannot read it; it still counts as a page.
    Bytes file = sharedTiff({.pages = 1, .sharedBytes = 64, .gps = true});
    const auto second = static_cast<std::uint32_t>(file.size());
    const std::size_t nextField = file.size() - 4;
    for (int i = 0; i < 4; ++i) file[nextField + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(second >> (8 * i));
    append(file, ifd({{258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1}}, 0));

    const Snapshot s = auditFallback(file);
    const Block* unread = blockNamed(s, "Image 2 \u00B7 {TIFF} (not read)");
    ASSERT_TRUE(unread);
    for (Risk r : Risk::allCases) EXPECT_TRUE(carries(unread, r));
    EXPECT_TRUE(carries(blockNamed(s, "Image 1 \u00B7 {GPS}"), Risk::gps));
}

// Under every memory limit an inspection either shows the GPS directory or fails; it never
// comes back with fewer risks because an allocation failed on the way.
TEST(FallbackLimits, RunningOutOfMemoryIsNeverNothingFound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves address space that a memory limit would refuse";
#else
    const Bytes file = sharedTiff({.sharedBytes = 512 * 1024, .sharedTags = 12, .gps = true});
    ASSERT_TRUE(carries(blockNamed(auditFallback(file), "Image 1 \u00B7 {GPS}"), Risk::gps));  // loads the codec

    enum { found = 0, missed = 1, refused = 2, noMemory = 3 };
    int outcomes[4] = {};
    for (rlim_t extra = 0; extra <= 96 * MiB; extra += 4 * MiB) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Large blocks map and unmap again, and the heap gives back what is free, so that
            // the limit counts from what the child really holds.
            ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
            ::malloc_trim(0);
            const rlim_t base = addressSpace();
            const rlimit limit{base + extra, base + extra};
            ::setrlimit(RLIMIT_AS, &limit);
            int outcome = missed;
            try {
                if (carries(blockNamed(auditFallback(file), "Image 1 \u00B7 {GPS}"), Risk::gps)) outcome = found;
            } catch (const ImageError&) {
                outcome = refused;
            } catch (const std::bad_alloc&) {
                outcome = noMemory;
            }
            ::_exit(outcome);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "limit +" << extra / MiB << " MiB";
        ASSERT_LT(WEXITSTATUS(status), 4);
        ++outcomes[WEXITSTATUS(status)];
        EXPECT_NE(WEXITSTATUS(status), missed) << "limit +" << extra / MiB << " MiB";
    }
    // The sweep reached both sides: limits that stop the inspection and limits that let it finish.
    EXPECT_GT(outcomes[noMemory] + outcomes[refused], 0);
    EXPECT_GT(outcomes[found], 0);
#endif
}

// A caller that no longer wants the answer (the window, once another file is selected) stops the
// work at the engine's next step, for walked containers and codec files alike.
TEST(FallbackLimits, AStopEndsTheWorkAtTheNextStep) {
    std::stop_source source;
    source.request_stop();
    const Bytes tiff = sharedTiff({.pages = 200, .sharedBytes = 64});
    const Bytes png = PngBuilder().ihdr().text("Comment", "hi").idat().iend().build();
    for (const Bytes* file : {&tiff, &png}) {
        EXPECT_THROW(audit(*file, source.get_token()), Stopped);
        EXPECT_THROW(clean(*file, Policy::full, source.get_token()), Stopped);
        EXPECT_NO_THROW(audit(*file, std::stop_source().get_token()));
    }
    EXPECT_THROW(auditFallback(tiff, source.get_token()), Stopped);
}
