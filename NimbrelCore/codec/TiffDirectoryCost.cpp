// What reading a TIFF's metadata will cost libtiff and exiv2, measured on the bytes before either
// sees them: both copy every value of every directory they visit, once per reference, so a small
// file whose tags, pages or sub-directories share one large value would inflate without bound.
#include <algorithm>
#include <set>
#include <vector>

#include "ByteView.h"
#include "Limits.h"
#include "codec/CodecParts.h"

namespace NimbrelEngine::codec {

namespace {

constexpr std::uint16_t subIFDsTag = 0x014A;
constexpr std::uint16_t exifTag = 0x8769;
constexpr std::uint16_t gpsTag = 0x8825;
constexpr std::uint16_t interopTag = 0xA005;

// Bytes of one value of a TIFF field type; unknown types count as bytes.
std::int64_t typeBytes(std::uint16_t type) {
    switch (type) {
    case 3: case 8: return 2;                    // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;  // rationals, DOUBLE, 64-bit
    default: return 1;
    }
}

class Walker {
public:
    explicit Walker(ByteView file) : file_(file) {
        bigEndian_ = file.matches(0, "MM");
        const auto magic = file.u16(2, bigEndian_);
        big_ = magic && *magic == 43;
    }

    std::vector<std::uint64_t> walk() {
        auto page = offset(big_ ? 8 : 4);
        std::set<std::uint64_t> pages;
        std::vector<std::uint64_t> order;
        while (page && *page != 0) {
            if (!pages.insert(*page).second) break;  // a loop ends the chain, as it does for libtiff
            if (static_cast<std::int64_t>(pages.size()) > limits::fallbackImages) throw ImageError(ImageError::large);
            order.push_back(*page);
            std::set<std::uint64_t> seen;
            const auto next = directory(*page, seen);
            if (!next) break;
            page = next;
        }
        return order;
    }

private:
    // A directory's entry count: 16 bits, or 64 in a Big TIFF.
    std::optional<std::uint64_t> entryCount(std::int64_t at) const {
        if (big_) return offset(at);
        const auto n = file_.u16(at, bigEndian_);
        if (!n) return std::nullopt;
        return *n;
    }

    // An offset field of 32 bits, or 64 in a Big TIFF.
    std::optional<std::uint64_t> offset(std::int64_t at) const {
        if (!big_) {
            const auto v = file_.u32(at, bigEndian_);
            if (!v) return std::nullopt;
            return *v;
        }
        const auto a = file_.u32(at, bigEndian_), b = file_.u32(at + 4, bigEndian_);
        if (!a || !b) return std::nullopt;
        return bigEndian_ ? (std::uint64_t(*a) << 32 | *b) : (std::uint64_t(*b) << 32 | *a);
    }

    // Counts one directory and the sub-directories it points to; returns its next-directory
    // offset, or nothing when the directory lies outside the file.
    std::optional<std::uint64_t> directory(std::uint64_t at, std::set<std::uint64_t>& seen) {
        if (at >= static_cast<std::uint64_t>(file_.size()) || !seen.insert(at).second ||
            static_cast<int>(seen.size()) > limits::exifDirectories)
            return std::nullopt;
        const auto start = static_cast<std::int64_t>(at);
        const auto count = entryCount(start);
        if (!count) return std::nullopt;
        const std::int64_t entryBytes = big_ ? 20 : 12;
        const std::int64_t first = start + (big_ ? 8 : 2);
        // Only the entries that lie inside the file are read by anyone.
        const std::int64_t room = (file_.size() - first) / entryBytes;
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(*count, 1u << 20)),
                                                      std::max<std::int64_t>(room, 0));
        entries_ += n;
        if (entries_ > limits::fallbackDirectoryEntries) throw ImageError(ImageError::large);
        std::vector<std::uint64_t> children;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t e = first + i * entryBytes;
            const auto tag = file_.u16(e, bigEndian_), type = file_.u16(e + 2, bigEndian_);
            const auto values = offset(e + 4);
            const std::int64_t field = e + (big_ ? 12 : 8);
            if (!tag || !type || !values) continue;
            const std::int64_t unit = typeBytes(*type);
            const std::uint64_t length = std::min<std::uint64_t>(*values, static_cast<std::uint64_t>(file_.size()));
            const std::int64_t bytes = static_cast<std::int64_t>(length) * unit;
            const bool inline_ = bytes <= (big_ ? 8 : 4);
            std::int64_t valueAt = field;
            if (!inline_) {
                const auto out = offset(field);
                if (!out || *out >= static_cast<std::uint64_t>(file_.size())) continue;
                valueAt = static_cast<std::int64_t>(*out);
                charge(std::min(bytes, file_.size() - valueAt), scanned(*type, bytes));
            }
            if (*tag == exifTag || *tag == gpsTag || *tag == interopTag || *tag == subIFDsTag) {
                // Sub-directory offsets: one or more (sub-images), 32 or 64 bits each.
                const std::int64_t width = unit >= 8 ? 8 : 4;
                for (std::uint64_t k = 0; k < length && k < 64; ++k) {
                    const std::int64_t slot = valueAt + static_cast<std::int64_t>(k) * width;
                    std::optional<std::uint64_t> child;
                    if (width == 8 && big_) child = offset(slot);
                    else if (const auto narrow = file_.u32(slot, bigEndian_)) child = *narrow;
                    if (child && *child != 0) children.push_back(*child);
                }
            }
        }
        for (const std::uint64_t child : children) directory(child, seen);
        return offset(first + n * entryBytes);
    }

public:
    bool lists(std::uint64_t at, std::uint16_t wanted) const {
        if (at >= static_cast<std::uint64_t>(file_.size())) return false;
        const auto start = static_cast<std::int64_t>(at);
        const auto count = entryCount(start);
        const std::int64_t entryBytes = big_ ? 20 : 12;
        const std::int64_t first = start + (big_ ? 8 : 2);
        for (std::uint64_t i = 0; count && i < *count; ++i) {
            const auto tag = file_.u16(first + static_cast<std::int64_t>(i) * entryBytes, bigEndian_);
            if (!tag) return false;
            if (*tag == wanted) return true;
        }
        return false;
    }

private:
    // Values the metadata reader decodes as text: byte and text types up to its text limit.
    static bool scanned(std::uint16_t type, std::int64_t bytes) {
        return (type == 1 || type == 2 || type == 6 || type == 7) && bytes <= limits::exifTextBytes;
    }

    void charge(std::int64_t bytes, bool text) {
        valueBytes_ += bytes;
        if (text) textBytes_ += bytes;
        if (valueBytes_ > file_.size() + limits::fallbackSharedMetadataBytes || textBytes_ > limits::fallbackScannedBytes)
            throw ImageError(ImageError::large);
    }

    ByteView file_;
    bool bigEndian_ = false;
    bool big_ = false;
    std::int64_t entries_ = 0;
    std::int64_t valueBytes_ = 0;
    std::int64_t textBytes_ = 0;
};

}  // namespace

std::vector<std::uint64_t> checkTIFFDirectories(ByteSpan file) { return Walker(ByteView(file)).walk(); }

bool listsTag(ByteSpan file, std::uint64_t offset, std::uint16_t tag) { return Walker(ByteView(file)).lists(offset, tag); }

}  // namespace NimbrelEngine::codec
