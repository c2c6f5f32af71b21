// Small files whose metadata structures ask a reader for far more work than their size: one
// value shared by many tags and pages, one Exif item shared by many images, and files with more
// pages, images or items than a reader should take on. tools/make-hostile-files.py writes the
// same shapes for the fuzzers and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "Bytes.h"

namespace nimbrel::test::hostile {

// A classic little-endian directory with its entries sorted by tag; entries are
// (tag, type, count, 32-bit value field).
using IfdEntry = std::tuple<std::uint16_t, std::uint16_t, std::uint32_t, std::uint32_t>;

inline Bytes ifd(std::vector<IfdEntry> entries, std::uint32_t next) {
    std::sort(entries.begin(), entries.end());
    Bytes out;
    putLE(out, entries.size(), 2);
    for (const auto& [tag, type, count, value] : entries) {
        putLE(out, tag, 2);
        putLE(out, type, 2);
        putLE(out, count, 4);
        putLE(out, value, 4);
    }
    putLE(out, next, 4);
    return out;
}

struct SharedTiff {
    int pages = 1;
    std::uint32_t sharedBytes = 1024;  // the one text every description and private tag points at
    int sharedTags = 0;                // private ASCII tags per page pointing at it
    bool description = true;
    bool gps = false;                  // a GPS directory on the first page
};

// One-pixel grey pages, each with its description and private tags pointing at one shared text
// that reads like generation parameters.
inline Bytes sharedTiff(const SharedTiff& shape) {
    Bytes out = bytesOf("II*");
    out.push_back(0);
    putLE(out, 0, 4);
    const auto pixelAt = static_cast<std::uint32_t>(out.size());
    append(out, bytesOf({0x80, 0}));
    const auto sharedAt = static_cast<std::uint32_t>(out.size());
    std::string text = "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1 ";
    text.resize(shape.sharedBytes - 1, 'x');
    append(out, bytesOf(text));
    out.push_back(0);
    if (out.size() % 2) out.push_back(0);
    std::uint32_t gpsAt = 0;
    if (shape.gps) {
        gpsAt = static_cast<std::uint32_t>(out.size());
        const std::uint32_t latitudeAt = gpsAt + 2 + 2 * 12 + 4;
        append(out, ifd({{1, 2, 2, 'N'}, {2, 5, 3, latitudeAt}}, 0));
        for (std::uint32_t v : {48u, 1u, 51u, 1u, 0u, 1u}) putLE(out, v, 4);
    }
    const auto first = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(first >> (8 * i));
    for (int p = 0; p < shape.pages; ++p) {
        std::vector<IfdEntry> entries = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                         {262, 3, 1, 1}, {273, 4, 1, pixelAt}, {277, 3, 1, 1},
                                         {278, 3, 1, 1}, {279, 4, 1, 1}, {284, 3, 1, 1}};
        if (shape.description) entries.emplace_back(270, 2, shape.sharedBytes, sharedAt);
        for (int t = 0; t < shape.sharedTags; ++t)
            entries.emplace_back(static_cast<std::uint16_t>(60000 + t), 2, shape.sharedBytes, sharedAt);
        if (shape.gps && p == 0) entries.emplace_back(34853, 4, 1, gpsAt);
        const auto here = static_cast<std::uint32_t>(out.size());
        const auto next = p + 1 < shape.pages ? here + static_cast<std::uint32_t>(2 + 12 * entries.size() + 4) : 0u;
        append(out, ifd(entries, next));
    }
    return out;
}

// A HEIF Exif item: the offset to the TIFF header, then a TIFF structure with a GPS directory.
inline Bytes exifItem(std::uint32_t size) {
    Bytes tiff = bytesOf("II*");
    tiff.push_back(0);
    putLE(tiff, 8, 4);
    append(tiff, ifd({{34853, 4, 1, 26}}, 0));
    append(tiff, ifd({{1, 2, 2, 'N'}}, 0));
    if (tiff.size() + 4 < size) tiff.resize(size - 4, 0);
    Bytes out;
    putBE(out, 0, 4);
    append(out, tiff);
    return out;
}

// `images` HEVC image items (never decoded), each described by an Exif item of `exifBytes`;
// the Exif items share one extent when `shared`.
inline Bytes heicWithExif(int images, std::uint32_t exifBytes, bool shared) {
    const Bytes hvcc = bytesOf({1, 1, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5A, 0xF0, 0, 0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 0});
    Bytes ispe;
    putBE(ispe, 64, 4);
    putBE(ispe, 64, 4);
    const Bytes ipco = heifBox("ipco", join({heifBox("hvcC", hvcc), heifFullBox("ispe", 0, 0, ispe)}));
    const auto items = static_cast<std::uint32_t>(2 * images);
    Bytes infos;
    putBE(infos, items, 4);
    for (std::uint32_t id = 1; id <= items; ++id) {
        Bytes infe;
        putBE(infe, id, 2);
        putBE(infe, 0, 2);
        append(infe, bytesOf(id <= static_cast<std::uint32_t>(images) ? "hvc1" : "Exif"));
        infe.push_back(0);
        append(infos, heifFullBox("infe", 2, 0, infe));
    }
    Bytes refs, associations;
    putBE(associations, static_cast<std::uint64_t>(images), 4);
    for (int i = 1; i <= images; ++i) {
        Bytes cdsc;
        putBE(cdsc, static_cast<std::uint64_t>(images + i), 2);
        putBE(cdsc, 1, 2);
        putBE(cdsc, static_cast<std::uint64_t>(i), 2);
        append(refs, heifBox("cdsc", cdsc));
        putBE(associations, static_cast<std::uint64_t>(i), 2);
        append(associations, bytesOf({2, 0x81, 0x02}));
    }
    Bytes handler;
    putBE(handler, 0, 4);
    append(handler, bytesOf("pict"));
    handler.resize(handler.size() + 13, 0);
    Bytes primary;
    putBE(primary, 1, 2);
    const Bytes rest =
        join({heifFullBox("hdlr", 0, 0, handler), heifFullBox("pitm", 0, 0, primary), heifFullBox("iinf", 1, 0, infos),
              heifFullBox("iref", 0, 0, refs), heifBox("iprp", join({ipco, heifFullBox("ipma", 0, 0, associations)}))});
    const Bytes coded = bytesOf({0, 0, 0, 1, 0x26, 1});
    const Bytes exif = exifItem(exifBytes);
    const auto locations = [&](std::uint32_t data) {
        Bytes l = bytesOf({0x44, 0x00});
        putBE(l, items, 2);
        for (std::uint32_t id = 1; id <= items; ++id) {
            const bool image = id <= static_cast<std::uint32_t>(images);
            const std::uint32_t k = image ? 0 : id - static_cast<std::uint32_t>(images) - 1;
            putBE(l, id, 2);
            putBE(l, 0, 2);  // construction method
            putBE(l, 0, 2);  // data reference
            putBE(l, 1, 2);  // one extent
            putBE(l, image ? data : data + coded.size() + (shared ? 0 : k * exif.size()), 4);
            putBE(l, image ? coded.size() : exif.size(), 4);
        }
        return heifFullBox("iloc", 1, 0, l);
    };
    Bytes brands = bytesOf("heic");
    putBE(brands, 0, 4);
    append(brands, bytesOf("mif1heic"));
    const Bytes ftyp = heifBox("ftyp", brands);
    const auto probe = ftyp.size() + heifFullBox("meta", 0, 0, join({rest, locations(0)})).size() + 8;
    Bytes payload = coded;
    for (int i = 0; i < (shared ? 1 : images); ++i) append(payload, exif);
    return join({ftyp, heifFullBox("meta", 0, 0, join({rest, locations(static_cast<std::uint32_t>(probe))})),
                 heifBox("mdat", payload)});
}

}  // namespace nimbrel::test::hostile
