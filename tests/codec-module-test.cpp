// The codec module (libtiff, libheif, exiv2) is mapped only once a file needs it. Each case runs
// in a fresh child process, since a loaded module stays for the rest of a process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "JpegBuilder.h"
#include "PngBuilder.h"
#include "RiffBuilder.h"
#include "TiffBuilder.h"
#include "nimbrel/NimbrelEngine.h"
#include "nimbrel/Thumbnail.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

Bytes fixture(const std::string& name) {
    const char* root = std::getenv("NIMBREL_TEST_DATA");
    std::ifstream in(std::string(root ? root : "tests/data") + "/fallback/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Which of the module and its libraries the process has mapped, in this order.
std::string codecMappings() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    std::string found;
    for (const char* name : {"libnimbrel-codec", "libtiff", "libheif", "libexiv2"})
        if (text.find(name) != std::string::npos) found += std::string(found.empty() ? "" : " ") + name;
    return found;
}

// What `work` returns when run in a child process; "failed" when it throws.
std::string inChild(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = work();
        } catch (...) {
            out = "failed";
        }
        const ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace

TEST(CodecModule, PngJpegAndWebPNeverMapIt) {
    TiffBuilder exif;
    exif.text(0, 0x8298, "(c) Ada").gps(0);
    const Bytes tiff = exif.build();
    const std::vector<Bytes> files = {
        PngBuilder::image({PngBuilder::exifChunk(tiff), PngBuilder::textChunk("parameters", "a prompt")}),
        JpegBuilder().jfif(2, 1).exif(tiff).image().build(),
        RiffBuilder().vp8x(RiffBuilder::exifFlag).vp8l().chunk("EXIF", tiff).build(),
    };
    EXPECT_EQ(inChild([&] {
                  for (const Bytes& file : files) {
                      audit(file);
                      for (Policy policy : Policy::allCases) clean(file, policy);
                  }
                  return codecMappings();
              }),
              "");
}

TEST(CodecModule, TiffAndHeifMapItOnFirstUse) {
    EXPECT_EQ(inChild([] {
                  const std::string before = codecMappings();
                  audit(fixture("meta-le.tif"));
                  clean(fixture("meta.heic"), Policy::full);
                  if (!heifThumbnail(fixture("meta.avif"), 64)) return std::string("no thumbnail");
                  return before + "|" + codecMappings();
              }),
              "|libnimbrel-codec libtiff libheif libexiv2");
}
