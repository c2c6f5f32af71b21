// Camera text segments and FLIR thermal records: only the fields that carry a serial number or
// a position.
#include "analysis/CameraSegments.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Limits.h"
#include "analysis/MakerNotes.h"
#include "analysis/TextHelpers.h"

namespace NimbrelEngine {
namespace {

using std::string_view_literals::operator""sv;

// The keys of a camera text segment's serial number line, compared in lower case after trimming.
// Olympus writes "Serial#=#00000001" under "[camera info]" (exiftool's PictureInfo tags, 'Serial#').
constexpr std::array<std::string_view, 7> serialKeys = {"serial#", "serial no.", "serial no", "serialno",
                                                         "serial number", "serialnumber", "serial"};

// A camera text segment opens its key=value lines with one of these section names.
constexpr std::array<std::string_view, 2> textSections = {"[picture info]", "[camera info]"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool equalFolded(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(lower.begin(), lower.end(), text.begin(), [](char l, char c) { return l == asciiLower(c); });
}

// FLIR's APP1 segments: "FLIR\0", a byte, the chunk's index and the last chunk's index, then the
// chunk's share of one FFF file. Image::ExifTool::FLIR FFF names the records; the layout of the
// FFF header and its directory is the one exiftool's verbose listing of its FLIR sample shows.
constexpr std::string_view flirId = "FLIR\0"sv;
constexpr std::int64_t flirChunkHeader = 8;
constexpr std::int64_t flirChunkIndexAt = 6;
constexpr std::int64_t fffHeaderBytes = 64;
constexpr std::int64_t fffDirectoryOffsetAt = 24;  // u32, from the FFF header's first byte
constexpr std::int64_t fffEntryCountAt = 28;       // u32
constexpr std::int64_t fffEntryBytes = 32;  // u16 type, u16 subtype, u32 version, u32 id, u32 offset, u32 length, ...
constexpr std::uint16_t fffCameraInfo = 0x0020;
constexpr std::uint16_t fffGPSInfo = 0x002B;
// Image::ExifTool::FLIR CameraInfo: CameraSerialNumber at 260, LensSerialNumber at 416,
// FilterSerialNumber at 540, each 16 bytes of text.
constexpr std::array<std::int64_t, 3> flirSerialFields = {260, 416, 540};
constexpr std::int64_t flirSerialBytes = 16;
// Image::ExifTool::FLIR GPSInfo, always little-endian: GPSValid (int32u, 1 when the position was
// taken) at 0, GPSLatitude and GPSLongitude (doubles, signed degrees) at 0x10 and 0x18.
constexpr std::int64_t flirGPSValidAt = 0x00;
constexpr std::int64_t flirLatitudeAt = 0x10;
constexpr std::int64_t flirLongitudeAt = 0x18;
constexpr std::int64_t flirGPSBytes = 0x20;

// InfiRay's IJPEG data (thermal cameras such as the P2 Pro): APP2 opens it with a 4-byte version
// and "IJPEG\0"; APP9 is its sensor record, of 64-byte text fields (Image::ExifTool::InfiRay Version
// and Sensor tables): IRSensorSerialNumber at 192 and VisibleSensorSerialNumber at 576.
constexpr std::string_view infiRayId = "IJPEG\0"sv;
constexpr std::int64_t infiRayIdAt = 4;
constexpr std::array<std::int64_t, 2> infiRaySerialFields = {192, 576};
constexpr std::int64_t infiRayFieldBytes = 64;

// The FFF data as the run of chunks 0, 1, 2 ... at the start of the list, read without joining
// them: a read succeeds when its bytes lie inside one chunk.
class FffData {
public:
    explicit FffData(const std::vector<FlirChunk>& chunks) : chunks_(chunks) {
        while (run_ < chunks_.size() && chunks_[run_].index == run_) ++run_;
    }

    // The chunk position and bytes of [offset, offset + length).
    std::optional<std::pair<std::size_t, ByteView>> sub(std::int64_t offset, std::int64_t length) const {
        for (std::size_t k = 0; k < run_ && offset >= 0; ++k) {
            const ByteView data = chunks_[k].data;
            if (offset < data.size()) {
                const auto bytes = data.sub(offset, length);
                if (!bytes) return std::nullopt;
                return std::pair{k, *bytes};
            }
            offset -= data.size();
        }
        return std::nullopt;
    }
    std::optional<std::uint32_t> u32(std::int64_t offset, bool bigEndian) const {
        const auto bytes = sub(offset, 4);
        return bytes ? bytes->second.u32(0, bigEndian) : std::nullopt;
    }
    std::optional<std::uint16_t> u16(std::int64_t offset, bool bigEndian) const {
        const auto bytes = sub(offset, 2);
        return bytes ? bytes->second.u16(0, bigEndian) : std::nullopt;
    }
    bool matches(std::int64_t offset, std::string_view text) const {
        const auto bytes = sub(offset, static_cast<std::int64_t>(text.size()));
        return bytes && bytes->second.matches(0, text);
    }
    bool contains(std::int64_t offset, std::int64_t length) const {
        std::int64_t total = 0;
        for (std::size_t k = 0; k < run_; ++k) total += chunks_[k].data.size();
        return offset >= 0 && length >= 0 && offset <= total && length <= total - offset;
    }

private:
    const std::vector<FlirChunk>& chunks_;
    std::size_t run_ = 0;
};

// The FFF directory is written in either byte order: the one in which it fits inside the data.
std::optional<bool> fffOrder(const FffData& fff) {
    for (bool bigEndian : {true, false}) {
        const std::int64_t at = fff.u32(fffDirectoryOffsetAt, bigEndian).value_or(0);
        const std::int64_t count = fff.u32(fffEntryCountAt, bigEndian).value_or(0);
        if (count > 0 && at >= fffHeaderBytes && fff.contains(at, count * fffEntryBytes)) return bigEndian;
    }
    return std::nullopt;
}

}  // namespace

bool cameraTextLineSerial(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = trimmed(line.substr(0, equals));
    if (std::none_of(serialKeys.begin(), serialKeys.end(), [&](std::string_view k) { return equalFolded(key, k); }))
        return false;
    std::string_view value = trimmed(line.substr(equals + 1));
    // "#00000001": the mark is the camera's way of printing a number, not part of it.
    while (!value.empty() && value.front() == '#') value.remove_prefix(1);
    return isSerialValue(asBytes(value));
}

bool cameraTextSerial(ByteView payload) {
    const std::string_view text = payload.text();
    if (std::none_of(textSections.begin(), textSections.end(),
                     [&](std::string_view s) { return text.find(s) != std::string_view::npos; }))
        return false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (cameraTextLineSerial(text.substr(at, end - at))) return true;
        at = end + 1;
    }
    return false;
}

bool infiRayData(ByteView payload) { return payload.matches(infiRayIdAt, infiRayId); }

bool infiRaySensorSerial(ByteView payload) {
    return std::any_of(infiRaySerialFields.begin(), infiRaySerialFields.end(), [&](std::int64_t field) {
        const auto bytes = payload.sub(field, infiRayFieldBytes);
        if (!bytes) return false;
        // The text ends at its first NUL; what follows it is padding.
        const std::string_view text = bytes->text();
        return isSerialValue(asBytes(text.substr(0, text.find('\0'))));
    });
}

std::optional<FlirChunk> flirChunk(ByteView payload) {
    if (!payload.matches(0, flirId)) return std::nullopt;
    const auto index = payload.u8(flirChunkIndexAt);
    const auto data = payload.from(flirChunkHeader);
    if (!index || !data) return std::nullopt;
    return FlirChunk{*index, *data};
}

std::vector<FlirFinding> flirFindings(const std::vector<FlirChunk>& chunks) {
    std::vector<FlirFinding> found;
    const FffData fff(chunks);
    if (!(fff.matches(0, "FFF\0"sv) || fff.matches(0, "AFF\0"sv))) return found;
    const auto order = fffOrder(fff);
    if (!order) return found;
    const std::int64_t at = fff.u32(fffDirectoryOffsetAt, *order).value_or(0);
    const std::int64_t count =
        std::min<std::int64_t>(fff.u32(fffEntryCountAt, *order).value_or(0), limits::flirRecordEntries);
    const auto note = [&](std::size_t chunk, Risk risk) {
        if (std::none_of(found.begin(), found.end(), [&](const FlirFinding& f) { return f.risk == risk; }))
            found.push_back({chunk, risk});
    };
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t e = at + fffEntryBytes * k;
        const std::uint16_t type = fff.u16(e, *order).value_or(0);
        if (type != fffCameraInfo && type != fffGPSInfo) continue;
        const std::int64_t record = fff.u32(e + 12, *order).value_or(0);
        const std::int64_t length = fff.u32(e + 16, *order).value_or(0);
        if (!fff.contains(record, length)) continue;
        if (type == fffCameraInfo) {
            for (std::int64_t field : flirSerialFields) {
                if (field + flirSerialBytes > length) continue;
                const auto value = fff.sub(record + field, flirSerialBytes);
                if (value && isSerialValue(value->second.span())) {
                    note(value->first, Risk::serial);
                    break;
                }
            }
        } else if (length >= flirGPSBytes) {
            const auto gps = fff.sub(record, flirGPSBytes);
            if (!gps || gps->second.u32le(flirGPSValidAt) != 1) continue;
            const auto degrees = [&](std::int64_t offset) {
                const std::uint64_t low = gps->second.u32le(offset).value_or(0);
                const std::uint64_t high = gps->second.u32le(offset + 4).value_or(0);
                return std::bit_cast<double>(high << 32 | low);
            };
            const double latitude = degrees(flirLatitudeAt), longitude = degrees(flirLongitudeAt);
            // A position of 0, 0 or one that is no number is what a camera without a fix writes.
            if (std::isfinite(latitude) && std::isfinite(longitude) && (latitude != 0 || longitude != 0))
                note(gps->first, Risk::gps);
        }
    }
    return found;
}

RiskSet flirRisks(ByteView payload) {
    RiskSet risks;
    if (const auto chunk = flirChunk(payload))
        for (const FlirFinding& f : flirFindings({*chunk})) risks.insert(f.risk);
    return risks;
}

}  // namespace NimbrelEngine
