// Walks JPEG marker segments from SOI to EOI; entropy-coded data is scanned, never decoded.
// Bytes after EOI are one trailing unit, whose embedded JPEG images are read one level deep.
#include <algorithm>
#include <bitset>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteView.h"
#include "Limits.h"
#include "ModuleTable.h"
#include "analysis/CameraSegments.h"
#include "analysis/Vocabulary.h"
#include "containers/Containers.h"
#include "containers/JpegExtendedXmp.h"

namespace NimbrelEngine {

namespace {

constexpr std::string_view jfifId{"JFIF\0", 5};
constexpr std::string_view exifId{"Exif\0\0", 6};
// Shared by every XMP namespace identifier.
constexpr std::string_view xmpPrefix{"http://ns.adobe.com/"};
constexpr std::string_view extendedXmpId{"http://ns.adobe.com/xmp/extension/"};
constexpr std::string_view iccId{"ICC_PROFILE\0", 12};
constexpr std::string_view iptcCopyrightTag{"\x1C\x02\x74", 3};
// The multi-picture index, whose offsets point at images in the trailing data.
constexpr std::string_view mpfId{"MPF\0", 4};

std::string hexName(std::uint8_t code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {'F', 'F', digits[code >> 4], digits[code & 0x0F]};
}

// The copyright notice of the first IPTC dataset 2:116 in an APP13 payload.
std::optional<std::string> iptcCopyright(ByteView payload) {
    const auto at = payload.text().find(iptcCopyrightTag);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = static_cast<std::int64_t>(at) + 3;
    const auto length = payload.u16be(start);
    if (!length) return std::nullopt;
    const auto value = payload.sub(start + 2, *length);
    if (!value) return std::nullopt;
    return rightsText(decodeText(value->span()));
}

// One image, from the SOI at the view's first byte to its EOI.
class Walk {
public:
    explicit Walk(ByteView file) : file_(file, "JPEG read past the end") {}

    // Reads up to and including EOI and returns the offset just past it; any structural fault
    // refuses. After a refusal, parts() holds the units read whole and position() where the
    // faulty one starts.
    std::int64_t run() {
        add({0, 2}, "SOI");
        std::int64_t& p = p_;
        p = 2;
        const std::int64_t size = file_.size();
        for (;;) {
            if (p >= size) refuse("JPEG ends before EOI");
            if (static_cast<std::int64_t>(parts_.size()) > limits::maxParts) refuse("JPEG has too many parts");
            if (file_.u8At(p) != 0xFF) refuse("JPEG segment starts without a marker");
            std::int64_t j = p + 1;
            while (j < size && file_.u8At(j) == 0xFF) ++j;
            if (j >= size) refuse("JPEG ends in fill bytes");
            const std::uint8_t code = file_.u8At(j);

            if (code == 0x01) {
                add({p, j + 1}, "TEM");
                p = j + 1;
                continue;
            }
            if (code == 0x00) refuse("JPEG marker code 00 outside scan data");
            if (code == 0xD9) {
                if (scans_ == 0) refuse("JPEG EOI before any scan");
                add({p, j + 1}, "EOI");
                finish();
                return j + 1;
            }
            if (code >= 0xD0 && code <= 0xD8) refuse("JPEG RST or SOI marker outside scan data");

            const std::uint16_t length = file_.u16beAt(j + 1, "JPEG segment length cut off");
            if (length < 2) refuse("JPEG segment length below 2");
            if (size - j - 1 < length) refuse("JPEG segment runs past the file");
            const std::int64_t end = j + 1 + length;
            const ByteRange range{p, end};
            const ByteView payload = file_.sub(j + 3, length - 2);

            if (code >= 0xE0 && code <= 0xEF) {
                appSegment(range, code, payload);
            } else if (code == 0xFE) {
                Part& part = add(range, "COM", Role::metadata);
                part.risks = scanText(decodeText(payload.span()));
            } else {
                add(range, hexName(code));
            }

            p = end;
            if (code == 0xDA) {
                ++scans_;
                p = scanData(end);
            }
        }
    }

    // Room for the whole part list of a file of this size: every marker but TEM takes at least
    // 4 bytes, and the part limit bounds the rest.
    void reserveFor(std::int64_t fileSize) {
        parts_.reserve(static_cast<std::size_t>(std::min(limits::maxParts + 4, fileSize / 4 + 8)));
    }
    std::vector<Part>& parts() { return parts_; }
    std::int64_t position() const { return p_; }

private:
    Part& add(ByteRange range, std::string name, Role role = Role::image) {
        Part& part = parts_.emplace_back();
        part.range = range;
        part.name = std::move(name);
        part.role = role;
        return part;
    }

    // Appends the entropy-coded data that starts at `start` and returns where the next marker is.
    std::int64_t scanData(std::int64_t start) {
        const std::int64_t size = file_.size();
        std::int64_t at = start;
        for (;;) {
            const auto ff = file_.view().find(0xFF, at);
            if (!ff) {
                add({start, size}, "Scan data");
                return size;
            }
            std::int64_t next = *ff + 1;
            while (next < size && file_.u8At(next) == 0xFF) ++next;
            if (next >= size) refuse("JPEG scan data ends in fill bytes");
            const std::uint8_t b = file_.u8At(next);
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
                at = next + 1;
                continue;
            }
            add({start, *ff}, "Scan data");
            return *ff;
        }
    }

    void appSegment(ByteRange range, std::uint8_t code, ByteView payload) {
        const int n = code - 0xE0;
        std::string name = "APP" + std::to_string(n);
        switch (code) {
        case 0xE0: {
            if (!payload.matches(0, jfifId) || payload.size() < 14) {
                add(range, std::move(name), Role::metadata);
            } else if (payload.size() == 14 && payload.u8(12) == std::uint8_t{0} && payload.u8(13) == std::uint8_t{0}) {
                add(range, std::move(name));
            } else {
                // The same JFIF header without its thumbnail.
                // Marker, length 16, the 12 header bytes, then a 0 x 0 thumbnail size.
                Bytes technical(18, 0x00);
                technical[0] = 0xFF;
                technical[1] = 0xE0;
                technical[3] = 0x10;
                const ByteSpan header = ByteCursor(payload, "JFIF header cut off").sub(0, 12).span();
                std::copy(header.begin(), header.end(), technical.begin() + 4);
                add(range, std::move(name), Role::metadata).technical = std::move(technical);
            }
            return;
        }
        case 0xE1: {
            if (payload.matches(0, exifId)) {
                addExifFindings(add(range, name + " EXIF", Role::metadata), readExif(payload.span()));
            } else if (payload.matches(0, xmpPrefix)) {
                xmpSegment(range, name + " XMP", payload);
            } else {
                add(range, std::move(name), Role::metadata);
                if (auto chunk = flirChunk(payload)) flir_.push_back({parts_.size() - 1, *chunk});
            }
            return;
        }
        case 0xE2:
            if (payload.matches(0, iccId)) {
                add(range, name + " ICC", Role::color);
            } else {
                add(range, std::move(name), Role::metadata);
                if (infiRayData(payload)) infiRay_ = true;
            }
            return;
        case 0xE9:
            // InfiRay's sensor record has no mark of its own: it is read once APP2 says the file is theirs.
            add(range, std::move(name), Role::metadata);
            app9_.push_back({parts_.size() - 1, payload});
            return;
        case 0xEB:
            if (payload.matches(0, "JP") && payload.size() >= 8) {
                const std::uint16_t instance = ByteCursor(payload, "JUMBF header cut off").u16beAt(2);
                if (payload.text().find("c2pa") != std::string_view::npos || holdsManifestStore(payload.span()))
                    c2paGroups_.set(instance);
                add(range, name + " JUMBF", Role::metadata).group = instance;
            } else {
                add(range, std::move(name), Role::metadata);
            }
            return;
        case 0xED: {
            Part& part = add(range, name + " IPTC", Role::metadata);
            part.risks = scanText(decodeText(payload.span()));
            if (iptcNamesGenerator(payload.span())) part.risks.insert(Risk::provenance);
            part.copyright = iptcCopyright(payload);
            return;
        }
        case 0xEC: {
            // Older cameras' APP12 text ("[picture info]", "[camera info]") names the body's serial.
            Part& part = add(range, std::move(name), Role::metadata);
            if (cameraTextSerial(payload)) part.risks.insert(Risk::serial);
            return;
        }
        case 0xEE:
            add(range, std::move(name),
                payload.matches(0, "Adobe") && payload.size() == 12 ? Role::image : Role::metadata);
            return;
        default: add(range, std::move(name), Role::metadata); return;
        }
    }

    void xmpSegment(ByteRange range, std::string name, ByteView payload) {
        const std::string text = decodeText(payload.span());
        Part& part = add(range, std::move(name), Role::metadata);
        part.risks = scanText(text);
        part.copyright = xmpRights(payload.span());
        const std::size_t index = parts_.size() - 1;
        if (payload.matches(0, extendedXmpId)) pieces_.push_back({index, readExtendedXMPPacket(payload.span())});
        else if (text.find("HasExtendedXMP") != std::string::npos) mains_.push_back({index, payload.span()});
    }

    void finish() {
        if (c2paGroups_.any()) {
            for (Part& part : parts_)
                if (part.group && c2paGroups_.test(static_cast<std::size_t>(*part.group)))
                    part.risks.insert(Risk::provenance);
        }
        mergeExtendedXMP(pieces_, mains_, parts_);
        if (!flir_.empty()) {
            std::vector<FlirChunk> chunks;
            for (const auto& [part, chunk] : flir_) chunks.push_back(chunk);
            for (const FlirFinding& f : flirFindings(chunks)) parts_[flir_[f.chunk].first].risks.insert(f.risk);
        }
        if (infiRay_) {
            for (const auto& [part, payload] : app9_)
                if (infiRaySensorSerial(payload)) parts_[part].risks.insert(Risk::serial);
        }
    }

    ByteCursor file_;
    std::vector<Part> parts_;
    std::int64_t p_ = 0;
    std::int64_t scans_ = 0;
    std::bitset<65536> c2paGroups_;  // JPEG XT box instance numbers are 16-bit
    std::vector<ExtendedPiece> pieces_;
    std::vector<MainXMPPacket> mains_;
    std::vector<std::pair<std::size_t, FlirChunk>> flir_;  // FLIR segments: their part and chunk, in file order
    bool infiRay_ = false;                                  // an APP2 opens InfiRay's thermal data
    std::vector<std::pair<std::size_t, ByteView>> app9_;    // APP9 segments: their part and payload
};

// Start of the next embedded image (SOI followed by another marker) at or after `from`.
std::optional<std::int64_t> nextImage(ByteView bytes, std::int64_t from) {
    const auto at = bytes.text().find(std::string_view("\xFF\xD8\xFF", 3), static_cast<std::size_t>(from));
    if (at == std::string_view::npos) return std::nullopt;
    return static_cast<std::int64_t>(at);
}

// Everything after the primary image: its text, plus the metadata segments of each JPEG image
// embedded in it, read by the same rules. An image that breaks off still gives the segments
// read whole before the fault; the search goes on after the last byte read, so no byte is
// walked twice. Odd content is never a refusal.
RiskSet trailerRisks(ByteView trailer) {
    // The scan treats ill-formed bytes exactly as their replacement characters, so the raw
    // bytes are scanned without first tripling them by decoding.
    RiskSet risks = scanText(trailer.text());
    std::int64_t at = 0;
    while (const auto start = nextImage(trailer, at)) {
        Walk image(trailer.from(*start).value_or(ByteView{}));
        std::int64_t end = 0;
        try {
            end = image.run();
        } catch (const MissingModule&) {
            throw;
        } catch (const ImageError&) {
            end = image.position();
        }
        for (const Part& part : image.parts()) risks.merge(part.risks);
        at = *start + std::max<std::int64_t>(end, 2);
    }
    return risks;
}

}  // namespace

std::vector<Part> readJPEGParts(ByteSpan file) {
    const ByteView view(file);
    Walk walk(view);
    walk.reserveFor(view.size());
    const std::int64_t end = walk.run();
    std::vector<Part> parts = std::move(walk.parts());
    if (end < view.size()) {
        if (static_cast<std::int64_t>(parts.size()) > limits::maxParts) refuse("JPEG has too many parts");
        Part& trailer = parts.emplace_back();
        trailer.range = {end, view.size()};
        trailer.name = std::string(trailingDataName);
        trailer.role = Role::metadata;
        trailer.risks = trailerRisks(ByteCursor(view, "JPEG ends before EOI").from(end));
    }
    if (parts.capacity() > 2 * parts.size() + 64) parts.shrink_to_fit();
    return parts;
}

std::vector<bool> jpegUnitsAlwaysDropped(const std::vector<Part>& parts, ByteView file) {
    std::vector<bool> dropped;
    if (parts.empty() || parts.back().name != trailingDataName) return dropped;
    dropped.assign(parts.size(), false);
    dropped.back() = true;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].role != Role::metadata) continue;
        const ByteView unit = file.sub(parts[i].range.lower, parts[i].range.size()).value_or(ByteView{});
        std::int64_t code = 1;
        while (unit.u8(code) == 0xFF) ++code;
        dropped[i] = unit.u8(code) == 0xE2 && unit.matches(code + 3, mpfId);
    }
    return dropped;
}

}  // namespace NimbrelEngine
