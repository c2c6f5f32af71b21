// Builds TIFF/EXIF structures for tests: directories of 12-byte entries in either byte order,
// sub-directory pointers, chains, and an optional "Exif\0\0" identifier in front; or the same
// directories as a Big TIFF (20-byte entries, 64-bit counts and offsets).
//
//   TiffBuilder t;                                   // little-endian; IFD0 is directory 0
//   auto exif = t.subDirectory(0, TiffBuilder::exifPointer);
//   t.text(exif, 0xA431, "SN123");                  // BodySerialNumber in the EXIF directory
//   t.gps(0, {1, 2}).text(0, 0x8298, "(c) Me");     // GPS directory and Copyright in IFD0
//   Bytes payload = t.build(true);                   // with the EXIF identifier
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace nimbrel::test {

class TiffBuilder {
public:
    static constexpr std::uint16_t exifPointer = 0x8769;     // EXIF directory (34665)
    static constexpr std::uint16_t gpsPointer = 0x8825;      // GPS directory (34853)
    static constexpr std::uint16_t interopPointer = 0xA005;  // interoperability directory (40965)

    // Field types used by the fixtures.
    enum Type : std::uint16_t { byte = 1, ascii = 2, shortType = 3, longType = 4, rational = 5, undefined = 7 };

    explicit TiffBuilder(bool bigEndian = false, bool bigTiff = false) : bigEndian_(bigEndian), bigTiff_(bigTiff) {
        directories_.emplace_back();
    }

    // Appends an empty directory and returns its index (laid out in index order after IFD0).
    std::size_t directory() {
        directories_.emplace_back();
        return directories_.size() - 1;
    }

    // Entry whose values are `data` (inline when they fit the value field, else stored after the directory).
    TiffBuilder& entry(std::size_t dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes data) {
        directories_.at(dir).entries.push_back({tag, type, count, std::move(data), std::nullopt, std::nullopt});
        return *this;
    }
    // Entry with a raw 32-bit value field (an offset that may point anywhere, or an inline value).
    TiffBuilder& raw(std::size_t dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        directories_.at(dir).entries.push_back({tag, type, count, {}, value, std::nullopt});
        return *this;
    }
    // ASCII entry holding `text` and its NUL terminator.
    TiffBuilder& text(std::size_t dir, std::uint16_t tag, std::string_view s) {
        Bytes data(s.begin(), s.end());
        data.push_back(0);
        const auto n = static_cast<std::uint32_t>(data.size());
        return entry(dir, tag, ascii, n, std::move(data));
    }
    // Entry of any text-capable type holding exactly the bytes of `s` (no terminator added).
    TiffBuilder& bytes(std::size_t dir, std::uint16_t tag, std::uint16_t type, std::string_view s) {
        return entry(dir, tag, type, static_cast<std::uint32_t>(s.size()), Bytes(s.begin(), s.end()));
    }
    // LONG entry whose value is the offset of directory `target`.
    TiffBuilder& pointer(std::size_t dir, std::uint16_t tag, std::size_t target) {
        directories_.at(dir).entries.push_back({tag, longType, 1, {}, std::nullopt, target});
        return *this;
    }
    // New directory pointed to from `dir` by `tag`; returns its index.
    std::size_t subDirectory(std::size_t dir, std::uint16_t tag) {
        const std::size_t target = directory();
        pointer(dir, tag, target);
        return target;
    }
    // GPS directory with GPSLatitudeRef "N" and the given whole-degree latitude, pointed to from `dir`.
    TiffBuilder& gps(std::size_t dir, std::vector<std::uint32_t> degrees = {48}) {
        const std::size_t g = subDirectory(dir, gpsPointer);
        text(g, 0x0001, "N");
        Bytes rationals;
        for (std::uint32_t d : degrees) {
            put32(rationals, d);
            put32(rationals, 1);
        }
        return entry(g, 0x0002, rational, static_cast<std::uint32_t>(degrees.size()), std::move(rationals));
    }
    // Next-directory link of `dir` to directory `target`.
    TiffBuilder& next(std::size_t dir, std::size_t target) {
        directories_.at(dir).nextDirectory = target;
        directories_.at(dir).nextRaw.reset();
        return *this;
    }
    // Raw next-directory offset of `dir` (0 ends the chain; anything else may point anywhere).
    TiffBuilder& nextRaw(std::size_t dir, std::uint32_t value) {
        directories_.at(dir).nextRaw = value;
        directories_.at(dir).nextDirectory.reset();
        return *this;
    }
    // Overrides the entry count written for `dir` (entries written stay as added).
    TiffBuilder& countOverride(std::size_t dir, std::uint16_t count) {
        directories_.at(dir).countOverride = count;
        return *this;
    }
    // Overrides the IFD0 offset in the header.
    TiffBuilder& firstRaw(std::uint32_t value) {
        firstRaw_ = value;
        return *this;
    }

    // Offset of directory `dir` in the built structure (without the identifier).
    std::uint32_t offsetOf(std::size_t dir) const { return layout().at(dir); }

    // Offset of the out-of-line value of the first entry `tag` of `dir` (which must have one).
    std::uint32_t valueOffsetOf(std::size_t dir, std::uint16_t tag) const {
        const Directory& d = directories_.at(dir);
        std::uint32_t at = layout().at(dir) + directoryBytes(d);
        for (const Entry& e : d.entries) {
            if (e.target || e.value || e.data.size() <= 4) continue;
            if (e.tag == tag) return at;
            at += static_cast<std::uint32_t>((e.data.size() + 1) / 2 * 2);
        }
        throw std::logic_error("no out-of-line value for the tag");
    }

    // The structure; `exifIdentifier` puts the 6 bytes "Exif\0\0" in front.
    Bytes build(bool exifIdentifier = false) const {
        const std::vector<std::uint32_t> at = layout();
        Bytes out;
        if (exifIdentifier) out = {'E', 'x', 'i', 'f', 0, 0};
        const std::size_t base = out.size();
        out.push_back(bigEndian_ ? 'M' : 'I');
        out.push_back(bigEndian_ ? 'M' : 'I');
        if (bigTiff_) {
            put16(out, 43);
            put16(out, 8);  // offset size
            put16(out, 0);
        } else {
            put16(out, 42);
        }
        putOffset(out, firstRaw_ ? *firstRaw_ : at[0]);
        for (std::size_t i = 0; i < directories_.size(); ++i) {
            const Directory& d = directories_[i];
            out.resize(base + at[i], 0);
            const std::uint32_t count =
                d.countOverride ? *d.countOverride : static_cast<std::uint32_t>(d.entries.size());
            if (bigTiff_) putOffset(out, count);
            else put16(out, count);
            std::uint32_t dataAt = at[i] + directoryBytes(d);
            Bytes data;
            for (const Entry& e : d.entries) {
                put16(out, e.tag);
                put16(out, e.type);
                putOffset(out, e.count);
                if (e.target) {
                    putInline(out, at.at(*e.target));
                } else if (e.value) {
                    putInline(out, *e.value);
                } else if (e.data.size() <= valueBytes()) {
                    Bytes inlineValue = e.data;
                    inlineValue.resize(valueBytes(), 0);
                    out.insert(out.end(), inlineValue.begin(), inlineValue.end());
                } else {
                    putOffset(out, dataAt + static_cast<std::uint32_t>(data.size()));
                    data.insert(data.end(), e.data.begin(), e.data.end());
                    if (data.size() % 2) data.push_back(0);
                }
            }
            putOffset(out, d.nextRaw ? *d.nextRaw : d.nextDirectory ? at.at(*d.nextDirectory) : 0);
            out.insert(out.end(), data.begin(), data.end());
        }
        return out;
    }

    // Byte-order aware writers, usable for hand-made fixtures.
    void put16(Bytes& out, std::uint32_t v) const {
        if (bigEndian_) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    void put32(Bytes& out, std::uint32_t v) const {
        if (bigEndian_) {
            put16(out, v >> 16);
            put16(out, v & 0xFFFF);
        } else {
            put16(out, v & 0xFFFF);
            put16(out, v >> 16);
        }
    }

private:
    std::size_t valueBytes() const { return bigTiff_ ? 8 : 4; }
    // A count, value field or offset: 32 bits, or 64 in a Big TIFF.
    void putOffset(Bytes& out, std::uint32_t v) const {
        if (!bigTiff_) return put32(out, v);
        if (bigEndian_) put32(out, 0);
        put32(out, v);
        if (!bigEndian_) put32(out, 0);
    }

    // A 32-bit value in an entry's value field, which a Big TIFF pads after it.
    void putInline(Bytes& out, std::uint32_t v) const {
        put32(out, v);
        if (bigTiff_) put32(out, 0);
    }

    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        Bytes data;
        std::optional<std::uint32_t> value;
        std::optional<std::size_t> target;
    };
    struct Directory {
        std::vector<Entry> entries;
        std::optional<std::size_t> nextDirectory;
        std::optional<std::uint32_t> nextRaw;
        std::optional<std::uint16_t> countOverride;
    };

    std::uint32_t directoryBytes(const Directory& d) const {
        return static_cast<std::uint32_t>(bigTiff_ ? 8 + 20 * d.entries.size() + 8 : 2 + 12 * d.entries.size() + 4);
    }
    std::uint32_t dataBytes(const Directory& d) const {
        std::uint32_t n = 0;
        for (const Entry& e : d.entries)
            if (!e.target && !e.value && e.data.size() > valueBytes())
                n += static_cast<std::uint32_t>((e.data.size() + 1) / 2 * 2);
        return n;
    }
    // Directories in index order after the header, each followed by its out-of-line values.
    std::vector<std::uint32_t> layout() const {
        std::vector<std::uint32_t> at;
        std::uint32_t offset = bigTiff_ ? 16 : 8;
        for (const Directory& d : directories_) {
            at.push_back(offset);
            offset += directoryBytes(d) + dataBytes(d);
        }
        return at;
    }

    bool bigEndian_;
    bool bigTiff_;
    std::vector<Directory> directories_;
    std::optional<std::uint32_t> firstRaw_;
};

}  // namespace nimbrel::test
