// The engine's image codec facility: TIFF through libtiff, HEIC/HEIF/AVIF through libheif,
// metadata groups through exiv2. This header names no library; the fallback sees only this.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine::codec {

inline constexpr std::string_view typeTIFF = "public.tiff";
inline constexpr std::string_view typeHEIC = "public.heic";
inline constexpr std::string_view typeHEIF = "public.heif";
inline constexpr std::string_view typeAVIF = "public.avif";

// Group keys as the codec names them; the GPS group is always a gps risk.
inline constexpr std::string_view gpsGroupKey = "{GPS}";
inline constexpr std::string_view tiffGroupKey = "{TIFF}";
inline constexpr std::string_view exifGroupKey = "{Exif}";
inline constexpr std::string_view auxGroupKey = "{ExifAux}";
inline constexpr std::string_view iptcGroupKey = "{IPTC}";

// One metadata group: its tags in the codec's order, each a name and the value's text.
struct MetadataGroup {
    std::vector<std::pair<std::string, std::string>> entries;
    // Risks the group carries beyond what its text shows: for a group the codec could not
    // read, every risk it cannot rule out.
    RiskSet assumed;
    // Every tag name and value as one text, "Name = value" per line.
    std::string description() const;
};

// The properties of one image. Plain values are typed; nested groups are keyed by text and
// kept in ascending key order.
struct ImageProperties {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    // The stored orientation (1 to 8) of pixels that decode in stored order; absent when the
    // codec hands out pixels already oriented for display (HEIF, AVIF).
    std::optional<std::int64_t> orientation;
    std::map<std::string, MetadataGroup> groups;
    // The copyright notice, chosen among the copyright tags and cleaned as the EXIF reader does.
    std::optional<std::string> copyright;
};

// One decoded image: interleaved samples of 8 or 16 bits (16-bit ones in host byte order), rows
// top to bottom as decoded.
struct DecodedImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int channels = 3;       // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int bitsPerSample = 8;  // 8 or 16
    int pixelBytes = 3;     // bytes from one pixel to the next: at least channels x sample bytes
    bool alphaAssociated = false;
    std::int64_t stride = 0;  // bytes from one row to the next
    const std::uint8_t* pixels = nullptr;
    std::shared_ptr<const void> owner;  // keeps the pixel memory alive
    Bytes iccProfile;                   // the colour profile the samples are in, if it fits them

    bool grey() const { return channels < 3; }
    bool alpha() const { return channels == 2 || channels == 4; }
    const std::uint8_t* row(std::int64_t y) const { return pixels + y * stride; }
    // Sample c of pixel x of a row, scaled to 8 bits.
    std::uint8_t sample8(const std::uint8_t* row, std::int64_t x, int c) const {
        const std::uint8_t* at = row + x * pixelBytes;
        if (bitsPerSample == 8) return at[c];
        std::uint16_t v;
        std::memcpy(&v, at + 2 * c, 2);
        return static_cast<std::uint8_t>(v >> 8);
    }
};

// An opened container. Its methods never throw; the file bytes must outlive the source.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual std::int64_t count() = 0;
    // The container's uniform type identifier, or nothing when the codec cannot tell.
    virtual std::optional<std::string> typeIdentifier() = 0;
    virtual ImageProperties properties(std::int64_t index) = 0;
    // The image's XMP packet as stored, or nothing.
    virtual std::optional<Bytes> xmp(std::int64_t index) = 0;
    // Decodes pixels; callers test the pixel limit first.
    virtual std::optional<DecodedImage> decode(std::int64_t index) = 0;
};

// Opens TIFF or HEIF-family bytes without caching decoded images; nullptr when unreadable.
std::unique_ptr<ImageSource> openSource(ByteSpan file);

// What the rebuilt TIFF may carry beside its pixels.
struct TIFFProperties {
    std::optional<std::int64_t> orientation;
    std::optional<std::string> copyright;
};

// Writes one image as a TIFF in memory.
class TIFFWriter {
public:
    TIFFWriter();
    ~TIFFWriter();
    TIFFWriter(const TIFFWriter&) = delete;
    TIFFWriter& operator=(const TIFFWriter&) = delete;
    bool started() const;
    // Adds the image and finishes the file; nothing when finishing fails or the file would
    // exceed maxFileBytes.
    std::optional<Bytes> finish(const DecodedImage& image, const TIFFProperties& properties);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The metadata groups of one EXIF blob, or of IFD0 of a whole TIFF file (with the IPTC that
// IFD carries), read by exiv2; the copyright is the EXIF reader's.
struct ExifMetadata {
    std::map<std::string, MetadataGroup> groups;
    std::optional<std::string> copyright;
};
ExifMetadata readExifMetadata(ByteSpan tiffStructure, bool wholeTIFFFile);

// True when the largest product width x height stays within the fallback's pixel limit.
bool withinPixelLimit(std::optional<std::int64_t> width, std::optional<std::int64_t> height);

}  // namespace NimbrelEngine::codec
