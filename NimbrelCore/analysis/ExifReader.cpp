// Walks an EXIF/TIFF structure for the risks it reveals and the copyright notice it holds.
// Never fails: whatever does not fit the structure is skipped and what was found stands.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ByteView.h"
#include "Limits.h"
#include "analysis/ExifText.h"
#include "analysis/MakerNotes.h"
#include "analysis/VendorSerials.h"
#include "analysis/Vocabulary.h"
#include "codec/MakerNoteSerials.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {
namespace {

constexpr std::uint16_t tagDocumentName = 0x010D;
constexpr std::uint16_t tagDescription = 0x010E;
constexpr std::uint16_t tagMake = 0x010F;
constexpr std::uint16_t tagModel = 0x0110;
constexpr std::uint16_t tagSoftware = 0x0131;
constexpr std::uint16_t tagArtist = 0x013B;
constexpr std::uint16_t tagXmp = 0x02BC;
constexpr std::uint16_t tagCopyright = 0x8298;
constexpr std::uint16_t tagExifDirectory = 0x8769;
constexpr std::uint16_t tagGpsDirectory = 0x8825;
constexpr std::uint16_t tagUserComment = 0x9286;
constexpr std::uint16_t tagMakerNote = 0x927C;
constexpr std::uint16_t tagXpTitle = 0x9C9B;    // XPTitle, XPComment, XPAuthor, XPKeywords,
constexpr std::uint16_t tagXpSubject = 0x9C9F;  // XPSubject: UTF-16 text in byte values
constexpr std::uint16_t tagInteropDirectory = 0xA005;
constexpr std::uint16_t tagBodySerial = 0xA431;
constexpr std::uint16_t tagLensSerial = 0xA435;
constexpr std::uint16_t tagCameraSerial = 0xC62F;

constexpr std::int64_t headerBytes = 8;
constexpr std::int64_t entryBytes = 12;
constexpr std::uint16_t asciiType = 2;
// Consecutive windows of decoded text overlap by more than the longest keyword, so that no
// keyword is lost at a window's edge.
constexpr std::int64_t windowOverlapUnits = 64;
constexpr std::string_view exifIdentifier{"Exif\0\0", 6};

// A half-open range of text bytes inside the TIFF structure.
struct TextRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Text values due for a risk scan. Overlapping values are merged so that no byte is scanned
// twice however many entries point at it; values that merely touch stay apart. A keyword found
// in one value is still found in the merged text, so merging never loses a risk.
class TextRanges {
public:
    void add(const TextRange& r) {
        if (r.end <= r.start) return;
        if (!ranges_.empty() && ranges_.back().start == r.start && ranges_.back().end == r.end) return;
        ranges_.push_back(r);
        if (ranges_.size() >= compactAt_) {
            merge();
            compactAt_ = std::max<std::size_t>(minCompact, 2 * ranges_.size());
        }
    }

    // Sorted, disjoint ranges; call once the walk is over.
    const std::vector<TextRange>& merged() {
        merge();
        return ranges_;
    }

private:
    // Amortises sorting: hostile input may hold millions of entries that name the same bytes.
    static constexpr std::size_t minCompact = 4096;

    void merge() {
        std::sort(ranges_.begin(), ranges_.end(), [](const TextRange& a, const TextRange& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        std::size_t kept = 0;
        for (const TextRange& r : ranges_) {
            if (kept > 0 && r.start < ranges_[kept - 1].end) {
                ranges_[kept - 1].end = std::max(ranges_[kept - 1].end, r.end);
            } else {
                ranges_[kept++] = r;
            }
        }
        ranges_.resize(kept);
    }

    std::vector<TextRange> ranges_;
    std::size_t compactAt_ = minCompact;
};

// One instance per byte order, so that no read inside the walk tests the order again.
template <bool BigEndian>
class ExifWalker {
public:
    explicit ExifWalker(ByteView tiff) : tiff_(tiff) {}

    ExifFindings run() {
        ifd0_ = tiff_.u32(4, BigEndian).value_or(0);
        pending_.push_back(ifd0_);
        while (!pending_.empty() && visitedCount_ < limits::exifDirectories) {
            const std::int64_t d = pending_.back();
            pending_.pop_back();
            if (!isDirectoryCandidate(d) || isVisited(d)) continue;
            markVisited(d);
            readDirectory(d);
        }
        return findings();
    }

private:
    bool isDirectoryCandidate(std::int64_t d) const { return d >= headerBytes && d <= tiff_.size() - 2; }

    bool isVisited(std::int64_t d) const {
        const auto end = visited_.begin() + visitedCount_;
        return std::binary_search(visited_.begin(), end, d);
    }

    void markVisited(std::int64_t d) {
        const auto end = visited_.begin() + visitedCount_;
        const auto at = std::upper_bound(visited_.begin(), end, d);
        std::move_backward(at, end, end + 1);
        *at = d;
        ++visitedCount_;
    }

    // Offsets that can never be read are dropped here; the test at pop time stays the judge.
    void push(std::uint32_t value) {
        const std::int64_t d = value;
        if (!isDirectoryCandidate(d) || (!pending_.empty() && pending_.back() == d)) return;
        pending_.push_back(d);
        if (pending_.size() >= pendingTrimAt) trimPending();
    }

    // Only the topmost occurrences of the next (limit - visited) distinct unread offsets can
    // still be read: each of them is read or found read before anything below comes up, and
    // by then the directory limit is reached. Everything else is dropped.
    void trimPending() {
        const auto room = static_cast<std::size_t>(limits::exifDirectories - visitedCount_);
        kept_.clear();
        decided_.fill(-1);
        for (auto it = pending_.rbegin(); it != pending_.rend() && kept_.size() < room; ++it) {
            if (!decide(*it)) continue;
            if (!isVisited(*it)) kept_.push_back(*it);
        }
        pending_.assign(kept_.rbegin(), kept_.rend());
    }

    // Records d among the offsets met in this trim; false when it was met before. At most
    // 2 * limit offsets are recorded (kept or found read), so the table never fills.
    bool decide(std::int64_t d) {
        std::size_t slot = static_cast<std::size_t>((static_cast<std::uint64_t>(d) * 0x9E3779B97F4A7C15ull) >> 56);
        while (decided_[slot] != -1) {
            if (decided_[slot] == d) return false;
            slot = (slot + 1) % decided_.size();
        }
        decided_[slot] = d;
        return true;
    }

    void readDirectory(std::int64_t d) {
        const std::int64_t count = tiff_.u16(d, BigEndian).value_or(0);
        const std::int64_t p = d + 2;
        if ((tiff_.size() - p) / entryBytes < count) return;
        directory_ = d;
        for (std::int64_t k = 0; k < count; ++k) readEntry(p + entryBytes * k);
        const std::int64_t q = p + entryBytes * count;
        if (auto next = tiff_.u32(q, BigEndian)) push(*next);
    }

    void readEntry(std::int64_t e) {
        const std::uint16_t tag = tiff_.u16(e, BigEndian).value_or(0);
        switch (tag) {
        case tagGpsDirectory:
            if (tiff_.u32(e + 8, BigEndian).value_or(0) != 0) risks_.insert(Risk::gps);
            break;
        case tagBodySerial:
        case tagLensSerial:
        case tagCameraSerial: risks_.insert(Risk::serial); break;
        case tagExifDirectory: {
            const std::uint32_t at = tiff_.u32(e + 8, BigEndian).value_or(0);
            if (directory_ == ifd0_ && !exifDirectory_) exifDirectory_ = at;
            push(at);
            break;
        }
        case tagInteropDirectory: push(tiff_.u32(e + 8, BigEndian).value_or(0)); break;
        case tagMakerNote:
            if (directory_ == exifDirectory_ && !makerNote_) makerNote_ = bytesRange(e);
            break;
        case tagCopyright:
            // The last copyright read decides, so only its bytes are ever decoded.
            if (const auto range = bytesRange(e)) copyright_ = range;
            break;
        case tagUserComment: readComment(e); break;
        case tagDocumentName:
        case tagSoftware:
            if (const auto range = bytesRange(e)) {
                texts_.add(*range);
                noteTool(tag == tagSoftware ? "Software" : "DocumentName", decodeText(toolBytes(*range).span()));
            }
            break;
        case tagMake:
            if (const auto range = bytesRange(e)) {
                texts_.add(*range);
                if (directory_ == ifd0_ && !make_) make_ = range;
            }
            break;
        case tagDescription:
        case tagModel:
        case tagArtist:
        case tagXmp:
            if (const auto range = bytesRange(e)) texts_.add(*range);
            break;
        default:
            if (tag >= tagXpTitle && tag <= tagXpSubject) {
                if (const auto range = bytesRange(e)) {
                    addUtf16(*range, false);
                    if (tag == tagXpTitle)
                        noteTool("Title", exiftext::utf16Text(toolBytes(*range),
                                                              exiftext::utf16BigEndian(textBytes(*range), false)));
                }
            } else if (tiff_.u16(e + 2, BigEndian) == asciiType) {
                if (const auto range = bytesRange(e)) texts_.add(*range);
            }
            break;
        }
    }

    // A tool or title field that names an image generator marks the image as generated.
    void noteTool(std::string_view field, const std::string& value) {
        if (namesGenerator(field, value)) risks_.insert(Risk::provenance);
    }

    // The leading bytes of a value that can hold a tool's name (an even count, for UTF-16).
    ByteView toolBytes(const TextRange& r) const {
        return textBytes({r.start, std::min(r.end, r.start + limits::toolNameBytes)});
    }

    // The value of an entry of byte-sized values (type 1, 2 or 7) that lies wholly inside the input.
    std::optional<TextRange> bytesRange(std::int64_t e) const {
        const std::uint16_t type = tiff_.u16(e + 2, BigEndian).value_or(0);
        const std::int64_t count = tiff_.u32(e + 4, BigEndian).value_or(0);
        if ((type != 1 && type != 2 && type != 7) || count > limits::exifTextBytes) return std::nullopt;
        const std::int64_t start = count < 5 ? e + 8 : std::int64_t{tiff_.u32(e + 8, BigEndian).value_or(0)};
        if (!tiff_.contains(start, count)) return std::nullopt;
        return TextRange{start, start + count};
    }

    // A user comment is read by the character code in its first 8 bytes. ASCII, undefined and
    // unnamed codes are scanned as UTF-8 with the code itself, which holds no keyword.
    void readComment(std::int64_t e) {
        const auto range = bytesRange(e);
        if (!range) return;
        const ByteView comment = textBytes(*range);
        const TextRange body{range->start + exiftext::commentCodeBytes, range->end};
        switch (exiftext::commentCode(comment)) {
        case exiftext::CommentCode::unicode: addUtf16(body, BigEndian); break;
        case exiftext::CommentCode::jis: jisTexts_.add(body); break;
        default: texts_.add(*range); break;
        }
    }

    // UTF-16 values are kept apart by byte order and by the parity of their start, so that a
    // merged range decodes every value it holds on its own code-unit boundaries.
    void addUtf16(const TextRange& r, bool fallbackBigEndian) {
        const bool bigEndian = exiftext::utf16BigEndian(textBytes(r), fallbackBigEndian);
        utf16Texts_[(bigEndian ? 2 : 0) + static_cast<std::size_t>(r.start % 2)].add(r);
    }

    // A maker note adds a serial number and nothing else. It is asked only when the walk found
    // none: the plain-directory vendors and the record table read here, and exiv2, each until one
    // finds a serial; exiv2 only when the note lies inside the bytes it is handed.
    NoteSerial makerNoteSerial() const {
        if (!makerNote_) return NoteSerial::none;
        const auto [start, end] = *makerNote_;
        NoteSerial best = plainMakerNoteSerial(tiff_, start, end - start, BigEndian);
        if (best != NoteSerial::found) best = std::max(best, vendorRecordSerial(tiff_, start, end - start, BigEndian, make()));
        if (best != NoteSerial::found && end <= limits::makerNoteExifBytes)
            best = std::max(best, codec::makerNoteSerial(tiff_.span()));
        return best;
    }

    std::string_view make() const { return make_ ? textBytes(*make_).text() : std::string_view{}; }

    ExifFindings findings() {
        ExifFindings out;
        out.risks = risks_;
        const auto complete = [&] {
            return std::all_of(Risk::allCases.begin(), Risk::allCases.end(),
                               [&](Risk risk) { return out.risks.contains(risk); });
        };
        for (const TextRange& r : texts_.merged()) {
            if (complete()) break;
            // The scan treats ill-formed bytes exactly as their replacement characters, so the
            // raw bytes are scanned without first tripling them by decoding.
            out.risks.merge(scanText(textBytes(r).text()));
        }
        for (std::size_t kind = 0; kind < utf16Texts_.size(); ++kind) {
            for (const TextRange& r : utf16Texts_[kind].merged()) {
                for (std::int64_t at = r.start; at < r.end && !complete();
                     at += 2 * (limits::exifTextWindow - windowOverlapUnits)) {
                    const std::int64_t end = std::min(r.end, at + 2 * limits::exifTextWindow);
                    out.risks.merge(scanText(exiftext::utf16Text(textBytes({at, end}), kind >= 2)));
                    if (end == r.end) break;
                }
            }
        }
        for (const TextRange& r : jisTexts_.merged()) {
            if (complete()) break;
            exiftext::jisText(textBytes(r), limits::exifTextWindow, windowOverlapUnits, [&](std::string_view piece) {
                out.risks.merge(scanText(piece));
                return !complete();
            });
        }
        if (!out.risks.contains(Risk::serial)) {
            const NoteSerial note = makerNoteSerial();
            // A note no reader could read, of a maker known to keep serials there, may hold one.
            out.unreadMakerNote = note == NoteSerial::notRead && makerKeepsSerialInNote(make());
            if (note == NoteSerial::found || out.unreadMakerNote) out.risks.insert(Risk::serial);
        }
        if (copyright_) out.copyright = rightsText(decodeText(textBytes(*copyright_).span()));
        return out;
    }

    ByteView textBytes(const TextRange& r) const { return tiff_.sub(r.start, r.end - r.start).value_or(ByteView{}); }

    // Pending offsets are trimmed once this many have piled up.
    static constexpr std::size_t pendingTrimAt = 4096;

    ByteView tiff_;
    RiskSet risks_;
    std::optional<TextRange> copyright_;
    std::int64_t ifd0_ = 0;
    std::int64_t directory_ = 0;                 // the directory whose entries are being read
    std::optional<std::int64_t> exifDirectory_;  // the first EXIF pointer of IFD0
    std::optional<TextRange> makerNote_;         // the first maker note of that EXIF directory
    std::optional<TextRange> make_;              // IFD0's Make, which names vendors whose note has no header
    TextRanges texts_;                           // UTF-8 (and ASCII) values
    std::array<TextRanges, 4> utf16Texts_;       // little-endian even, odd start; big-endian even, odd
    TextRanges jisTexts_;
    std::vector<std::int64_t> pending_;
    std::vector<std::int64_t> kept_;                               // trimming scratch, top first
    std::array<std::int64_t, 256> decided_{};                      // trimming scratch, open addressing, -1 free
    std::array<std::int64_t, limits::exifDirectories> visited_{};  // sorted, first visitedCount_ used
    int visitedCount_ = 0;
};

}  // namespace

ExifFindings readExif(ByteSpan bytes) {
    ByteView input(bytes);
    if (input.matches(0, exifIdentifier)) input = *input.from(static_cast<std::int64_t>(exifIdentifier.size()));
    if (input.size() < headerBytes) return {};
    bool bigEndian = false;
    if (input.matches(0, "MM")) {
        bigEndian = true;
    } else if (!input.matches(0, "II")) {
        return {};
    }
    if (input.u16(2, bigEndian) != 42) return {};
    return bigEndian ? ExifWalker<true>(input).run() : ExifWalker<false>(input).run();
}

}  // namespace NimbrelEngine
