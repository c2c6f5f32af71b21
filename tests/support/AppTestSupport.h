// Shared pieces of the application's tests: a Qt application for the event loop, file helpers,
// and small image fixtures with and without privacy metadata.
//
//   TEST(Workspace, X) { QTemporaryDir root; Workspace work(root.path()); ... waitFor([&] { ... }); }
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "JpegBuilder.h"
#include "PngBuilder.h"
#include "TiffBuilder.h"

namespace apptest {

using namespace nimbrel::test;

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// One QCoreApplication for the whole test program, made before the first test runs.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

private:
    QCoreApplication* app_ = nullptr;
};
inline ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until `done` holds (at most `ms`); false on time-out.
template <typename Predicate>
bool waitFor(Predicate done, int ms = 20000) {
    return QTest::qWaitFor(done, ms);
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sparse file of exactly `size` bytes.
inline void sparseFile(const fs::path& path, std::uintmax_t size) {
    std::ofstream{path};
    fs::resize_file(path, size);
}

// The names directly inside a folder, sorted.
inline std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A decodable 8x8 JPEG whose EXIF carries a GPS position and a body serial number.
inline Bytes gpsSerialJpeg() {
    nimbrel::test::TiffBuilder t;
    t.gps(0);
    t.text(t.subDirectory(0, nimbrel::test::TiffBuilder::exifPointer), 0xA431, "SN-0042");
    return JpegBuilder().jfif().exif(t.build()).image().build();
}

// A 1x1 PNG with a generation prompt in a text chunk.
inline Bytes promptPng(std::string_view prompt = "a lighthouse at dusk, Steps: 30, Sampler: Euler") {
    return PngBuilder::image({PngBuilder::textChunk("parameters", prompt)});
}

// A PNG or JPEG of the given size drawn by Qt (distinct sizes give distinct files).
inline Bytes drawnImage(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

inline mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace apptest
