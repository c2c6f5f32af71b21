// Reading whole files: the command line's FileBytes against readFileBytes, and their refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "ImageErrors.h"
#include "nimbrel/FileRead.h"

namespace fs = std::filesystem;
using namespace NimbrelEngine;

namespace {

class FileRead : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nimbrel-file-read-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(FileRead, BothReadersGiveEveryByte) {
    // Empty, a few bytes, and a file that ends past the first and inside the second huge page.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, (std::size_t{3} << 20) + 7}) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 4096);
        const fs::path p = write(std::to_string(size) + ".bin", bytes);
        const FileBytes file(p);
        EXPECT_TRUE(std::equal(file.span().begin(), file.span().end(), bytes.begin(), bytes.end())) << size;
        EXPECT_EQ(readFileBytes(p), bytes) << size;
    }
    // A file that reports no size but has contents is read to its end.
    const FileBytes proc("/proc/self/stat");
    EXPECT_FALSE(proc.span().empty());
}

TEST_F(FileRead, RefusalsAreTheSameForBothReaders) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = write("big", {});
    fs::resize_file(big, static_cast<std::uintmax_t>(maxFileBytes) + 1);
    for (const fs::path& p : {dir_ / "missing", dir_, fifo}) {
        EXPECT_THROW(FileBytes{p}, std::system_error) << p;
        EXPECT_THROW(readFileBytes(p), std::system_error) << p;
    }
    EXPECT_IMAGE_ERROR(FileBytes{big}, ImageError::large);
    EXPECT_IMAGE_ERROR(readFileBytes(big), ImageError::large);
}
