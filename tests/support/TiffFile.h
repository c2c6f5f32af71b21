// TIFF files written and read back with libtiff, for tests that need what a hand-built
// directory cannot easily give: compressed, tiled or planar pixels, 16-bit samples, and EXIF and
// GPS directories, in classic or Big TIFF.
//
//   TiffPixels px{.width = 3, .height = 2, .channels = 4, .bits = 16};
//   px.samples = {...};                        // width x height x channels values, row by row
//   Bytes file = writeTiff(px);                // Deflate, contiguous strips, little-endian
//   TiffRead back = readTiff(file);            // fields and samples as libtiff reads them
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"

namespace nimbrel::test {

struct TiffPixels {
    std::uint32_t width = 4;
    std::uint32_t height = 3;
    int channels = 3;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int bits = 8;      // 8 or 16
    std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    bool separatePlanes = false;
    bool tiled = false;  // 16 x 16 tiles
    bool bigEndian = false;
    bool bigTiff = false;
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    Bytes icc;
    std::vector<std::uint16_t> samples;  // interleaved, rows top to bottom
};

// A scratch file that is removed when the object goes.
class ScratchFile {
public:
    ScratchFile() {
        static int serial = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("nimbrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tif"))
                    .string();
    }
    ~ScratchFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }
    Bytes bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write(const Bytes& b) const {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

private:
    std::string path_;
};

// Every report libtiff makes while a test writes or reads fixtures is dropped.
inline void quietLibtiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

inline std::uint16_t sampleAt(const TiffPixels& px, std::size_t pixel, int c) {
    return px.samples.at(pixel * static_cast<std::size_t>(px.channels) + static_cast<std::size_t>(c));
}

// Fields of an EXIF and a GPS directory, set by the functions given; each directory is written
// (before the image's own) when its function is set.
struct TiffSubDirectories {
    std::function<void(TIFF*)> exif;
    std::function<void(TIFF*)> gps;
};

// Writes the pixels; `more` may set further fields of the image's directory before its pixels go
// out.
inline Bytes writeTiff(const TiffPixels& px, const std::function<void(TIFF*)>& more = {},
                       const TiffSubDirectories& sub = {}) {
    quietLibtiff();
    ScratchFile file;
    std::string mode = "w";
    mode += px.bigEndian ? "b" : "l";
    if (px.bigTiff) mode += "8";
    TIFF* tif = TIFFOpen(file.path().c_str(), mode.c_str());
    EXPECT_NE(tif, nullptr);
    if (!tif) return {};
    // Sub-directories first, so that the image's directory is written once, pointers and all.
    std::uint64_t exifAt = 0, gpsAt = 0;
    if (sub.exif) {
        TIFFCreateEXIFDirectory(tif);
        sub.exif(tif);
        EXPECT_EQ(TIFFWriteCustomDirectory(tif, &exifAt), 1);
        TIFFFreeDirectory(tif);  // libtiff leaks array values when the next directory is created
    }
    if (sub.gps) {
        TIFFCreateGPSDirectory(tif);
        sub.gps(tif);
        EXPECT_EQ(TIFFWriteCustomDirectory(tif, &gpsAt), 1);
        TIFFFreeDirectory(tif);
    }
    if (sub.exif || sub.gps) TIFFCreateDirectory(tif);
    if (sub.exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifAt);
    if (sub.gps) TIFFSetField(tif, TIFFTAG_GPSIFD, gpsAt);
    const int sampleBytes = px.bits / 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, px.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, px.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, px.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, px.channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, px.channels < 3 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, px.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, px.compression);
    if (px.channels == 2 || px.channels == 4) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &px.alpha);
    if (!px.icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(px.icc.size()), px.icc.data());
    if (px.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    }
    if (more) more(tif);

    // One plane (all samples, or sample `plane` alone) of the region, packed in host order.
    const auto region = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, int plane) {
        Bytes out;
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x)
                for (int c = 0; c < px.channels; ++c) {
                    if (plane >= 0 && c != plane) continue;
                    const bool inside = x < px.width && y < px.height;
                    const std::uint16_t v = inside ? sampleAt(px, std::size_t(y) * px.width + x, c) : 0;
                    if (sampleBytes == 1) out.push_back(static_cast<std::uint8_t>(v));
                    else
                        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&v),
                                   reinterpret_cast<const std::uint8_t*>(&v) + 2);
                }
        return out;
    };
    const int planes = px.separatePlanes ? px.channels : 1;
    for (int plane = 0; plane < planes; ++plane) {
        const int only = px.separatePlanes ? plane : -1;
        const auto sample = static_cast<std::uint16_t>(plane);
        if (px.tiled) {
            for (std::uint32_t y = 0; y < px.height; y += 16)
                for (std::uint32_t x = 0; x < px.width; x += 16) {
                    Bytes tile = region(x, y, 16, 16, only);
                    EXPECT_GE(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, sample), tile.data(),
                                                   static_cast<tmsize_t>(tile.size())),
                              0);
                }
        } else {
            for (std::uint32_t y = 0; y < px.height; y += 2) {
                Bytes strip = region(0, y, px.width, std::min<std::uint32_t>(2, px.height - y), only);
                EXPECT_GE(TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, sample), strip.data(),
                                                static_cast<tmsize_t>(strip.size())),
                          0);
            }
        }
    }
    EXPECT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    return file.bytes();
}

// What libtiff reads from the first directory of a file with contiguous strips.
struct TiffRead {
    std::uint16_t compression = 0, predictor = 0, bits = 0, channels = 0, photometric = 0;
    std::optional<std::uint16_t> alpha;  // the extra sample's kind
    Bytes icc;
    std::vector<std::uint16_t> samples;
};

inline TiffRead readTiff(const Bytes& bytes) {
    quietLibtiff();
    ScratchFile file;
    file.write(bytes);
    TiffRead r;
    TIFF* tif = TIFFOpen(file.path().c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif) return r;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &r.predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &r.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.channels);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.photometric);
    std::uint16_t extraCount = 0;
    const std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount == 1) r.alpha = extra[0];
    std::uint32_t iccLength = 0;
    const std::uint8_t* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) == 1) r.icc.assign(icc, icc + iccLength);
    Bytes row(static_cast<std::size_t>(TIFFScanlineSize64(tif)));
    for (std::uint32_t y = 0; y < height; ++y) {
        EXPECT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
        for (std::size_t i = 0; i < std::size_t(width) * r.channels; ++i) {
            if (r.bits == 16) r.samples.push_back(reinterpret_cast<const std::uint16_t*>(row.data())[i]);
            else r.samples.push_back(row[i]);
        }
    }
    TIFFClose(tif);
    return r;
}

}  // namespace nimbrel::test
