// TIFF through libtiff: reading pages from memory and writing the rebuilt TIFF to memory.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "ByteView.h"
#include "LargeBuffer.h"
#include "Limits.h"
#include "codec/CodecParts.h"
#include "codec/ImageCodec.h"
#include "codec/TiffMemory.h"

namespace NimbrelEngine::codec {

namespace {

// A DNG or Canon raw file is a TIFF structure, but its type is a camera raw type.
std::string tiffTypeOf(ByteView file) {
    if (file.matches(8, "CR\x02")) return "com.canon.cr2-raw-image";
    const auto order = file.u16le(0);
    const bool big = order && *order == 0x4D4D;
    const auto magic = file.u16(2, big);
    const auto ifd = file.u32(4, big);
    if (magic && *magic == 42 && ifd) {
        const auto count = file.u16(*ifd, big);
        for (std::int64_t i = 0; count && i < *count; ++i) {
            const auto tag = file.u16(std::int64_t(*ifd) + 2 + 12 * i, big);
            if (!tag) break;
            if (*tag == 50706) return "com.adobe.raw-image";
        }
    }
    return std::string(typeTIFF);
}

// How a page's samples are stored, for the layouts whose values are handed out as they are.
struct SampleLayout {
    int channels = 0;  // 1 to 4, alpha last
    int bitsPerSample = 0;
    bool separatePlanes = false;
    bool alphaAssociated = false;
};

// Grey or RGB samples of 8 or 16 unsigned bits with at most one alpha sample; nothing for any
// other layout (palette, YCbCr, CMYK, bilevel, floating point, more extra samples).
std::optional<SampleLayout> storedLayout(TIFF* tif) {
    std::uint16_t photometric = 0, samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return std::nullopt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    std::uint16_t extraCount = 0;
    const std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const int colour = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
    if (colour == 0 || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT) return std::nullopt;
    SampleLayout layout{colour, bits, planar == PLANARCONFIG_SEPARATE, false};
    if (samples == colour + 1 && extraCount == 1 && extra &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.channels = colour + 1;
        layout.alphaAssociated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    } else if (samples != colour || extraCount != 0) {
        return std::nullopt;
    }
    return layout;
}

// Decodes every strip or tile of the current page into interleaved rows of `stride` bytes.
bool readStoredSamples(TIFF* tif, const SampleLayout& layout, std::uint32_t width, std::uint32_t height,
                       std::uint8_t* out, std::int64_t stride) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    std::uint32_t unitWidth = width, unitHeight = 0;
    if (tiled) {
        if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &unitWidth) != 1 ||
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &unitHeight) != 1)
            return false;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unitHeight);
        unitHeight = std::min(unitHeight, height);
    }
    if (unitWidth == 0 || unitHeight == 0) return false;
    const std::int64_t sampleBytes = layout.bitsPerSample / 8;
    const std::int64_t pixelBytes = layout.channels * sampleBytes;
    const int planes = layout.separatePlanes ? layout.channels : 1;
    // Bytes of one pixel inside a strip or tile: one sample per plane, or all of them.
    const std::int64_t unitPixelBytes = layout.separatePlanes ? sampleBytes : pixelBytes;
    const std::int64_t unitRowBytes = std::int64_t(unitWidth) * unitPixelBytes;
    const std::int64_t unitBytes = unitRowBytes * unitHeight;
    if (unitBytes > limits::tiffAllocBytes) return false;
    // Strips of interleaved samples are rows of the image as they are: decoded in place.
    const bool inPlace = !tiled && !layout.separatePlanes && unitRowBytes == stride;
    Bytes unit(inPlace ? 0 : static_cast<std::size_t>(unitBytes));
    for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t y0 = 0; y0 < height; y0 += unitHeight) {
            const std::int64_t rows = std::min(unitHeight, height - y0);
            if (inPlace) {
                const tmsize_t want = rows * unitRowBytes;
                if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), out + y0 * stride, want) != want)
                    return false;
                continue;
            }
            for (std::uint32_t x0 = 0; x0 < width; x0 += unitWidth) {
                const auto sample = static_cast<std::uint16_t>(plane);
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, sample), unit.data(), unitBytes)
                          : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, sample), unit.data(), unitBytes);
                const std::int64_t columns = std::min(unitWidth, width - x0);
                if (got < (rows - 1) * unitRowBytes + columns * unitPixelBytes) return false;
                for (std::int64_t r = 0; r < rows; ++r) {
                    const std::uint8_t* src = unit.data() + r * unitRowBytes;
                    std::uint8_t* dst = out + (y0 + r) * stride + x0 * pixelBytes;
                    if (!layout.separatePlanes) {
                        std::memcpy(dst, src, static_cast<std::size_t>(columns * pixelBytes));
                        continue;
                    }
                    dst += plane * sampleBytes;
                    for (std::int64_t x = 0; x < columns; ++x)
                        std::memcpy(dst + x * pixelBytes, src + x * sampleBytes, static_cast<std::size_t>(sampleBytes));
                }
            }
        }
    }
    return true;
}

class TiffSource final : public ImageSource {
public:
    explicit TiffSource(ByteSpan file) : bytes_(file) { memory_.input = file; }
    ~TiffSource() override {
        if (tif_) TIFFClose(tif_);
    }

    bool open() {
        pages_ = checkTIFFDirectories(bytes_);
        tif_ = openMemoryTIFF(memory_, "r");
        if (!tif_) return false;
        count_ = static_cast<std::int64_t>(TIFFNumberOfDirectories(tif_));
        // libtiff finds page n by walking the chain from the first page; the walk above already
        // knows where each page is, when it counted the pages as libtiff did.
        if (static_cast<std::int64_t>(pages_.size()) != count_) pages_.clear();
        return count_ <= limits::fallbackImages;
    }

    std::int64_t count() override { return count_; }

    std::optional<std::string> typeIdentifier() override { return tiffTypeOf(ByteView(bytes_)); }

    ImageProperties properties(std::int64_t index) override {
        ImageProperties p;
        // A page that is listed but cannot be read (damaged, or no memory left) hides whatever it holds.
        if (!select(index)) {
            p.groups.emplace(std::string(tiffGroupKey) + std::string(notRead), unreadGroup("Image"));
            return p;
        }
        std::uint32_t width = 0, height = 0;
        if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) == 1) p.pixelWidth = width;
        if (TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) == 1) p.pixelHeight = height;
        std::uint16_t orientation = 0;
        if (TIFFGetField(tif_, TIFFTAG_ORIENTATION, &orientation) == 1) p.orientation = orientation;
        if (TIFFIsBigTIFF(tif_)) {
            BigTIFFMetadata big = readBigTIFFMetadata(tif_);
            current_ = -1;
            auto metadata = readExifMetadata(big.structure, true);
            p.groups = std::move(metadata.groups);
            p.groups.merge(big.unread);
            p.copyright = std::move(metadata.copyright);
        } else {
            auto metadata = readExifMetadata(pageView(TIFFCurrentDirOffset(tif_)), true);
            p.groups = std::move(metadata.groups);
            p.copyright = std::move(metadata.copyright);
        }
        if (!packet() && listsTag(bytes_, TIFFCurrentDirOffset(tif_), TIFFTAG_XMLPACKET))
            p.groups.emplace("XMP" + std::string(notRead), unreadGroup("XMP"));
        return p;
    }

    std::optional<Bytes> xmp(std::int64_t index) override {
        if (!select(index)) return std::nullopt;
        const auto data = packet();
        if (!data) return std::nullopt;
        return Bytes(data->begin(), data->end());
    }

    std::optional<DecodedImage> decode(std::int64_t index) override {
        if (!select(index)) return std::nullopt;
        std::uint32_t width = 0, height = 0;
        if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) != 1)
            return std::nullopt;
        if (!withinPixelLimit(width, height)) return std::nullopt;
        const std::uint64_t unit = TIFFIsTiled(tif_) ? TIFFTileSize64(tif_) : TIFFStripSize64(tif_);
        if (unit == 0 || unit > static_cast<std::uint64_t>(limits::tiffAllocBytes)) return std::nullopt;
        std::optional<DecodedImage> image;
        if (const auto layout = storedLayout(tif_)) image = decodeStored(*layout, width, height);
        else image = decodeRGBA(width, height);
        if (!image) return std::nullopt;
        std::uint32_t iccLength = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &iccLength, &icc) == 1 && icc)
            image->iccProfile =
                profileForSamples(ByteSpan(static_cast<const std::uint8_t*>(icc), iccLength), image->grey());
        return image;
    }

private:
    // The current page's XMP packet as libtiff read it.
    std::optional<ByteSpan> packet() {
        std::uint32_t length = 0;
        void* data = nullptr;
        if (TIFFGetField(tif_, TIFFTAG_XMLPACKET, &length, &data) != 1 || !data) return std::nullopt;
        return ByteSpan(static_cast<const std::uint8_t*>(data), length);
    }

    // Samples as stored: the pixel values of the page, whatever compression and predictor hold
    // them, rows and columns in stored order.
    std::optional<DecodedImage> decodeStored(const SampleLayout& layout, std::uint32_t width, std::uint32_t height) {
        DecodedImage image;
        image.width = width;
        image.height = height;
        image.channels = layout.channels;
        image.bitsPerSample = layout.bitsPerSample;
        image.pixelBytes = layout.channels * layout.bitsPerSample / 8;
        image.alphaAssociated = layout.alphaAssociated;
        image.stride = std::int64_t(width) * image.pixelBytes;
        auto pixels = uninitialisedLarge(static_cast<std::size_t>(image.stride * height));
        if (!readStoredSamples(tif_, layout, width, height, pixels.get(), image.stride)) return std::nullopt;
        image.pixels = pixels.get();
        image.owner = std::move(pixels);
        return image;
    }

    // Any other page through libtiff's conversion to 8-bit RGBA, which associates alpha.
    std::optional<DecodedImage> decodeRGBA(std::uint32_t width, std::uint32_t height) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif_, message)) return std::nullopt;

        TIFFRGBAImage reader;
        if (!TIFFRGBAImageBegin(&reader, tif_, 0, message)) return std::nullopt;
        // Asking for the page's own orientation makes libtiff keep the stored row and column order.
        std::uint16_t stored = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &stored);
        reader.req_orientation = stored;
        const bool alpha = reader.alpha != 0;
        auto raster = std::make_shared<std::vector<std::uint32_t>>(std::size_t(width) * height);
        const int ok = TIFFRGBAImageGet(&reader, raster->data(), width, height);
        TIFFRGBAImageEnd(&reader);
        if (!ok) return std::nullopt;
        // libtiff packs R in the low byte; on a big-endian host the bytes are reordered to R, G, B, A.
        if constexpr (std::endian::native == std::endian::big)
            for (auto& px : *raster) px = __builtin_bswap32(px);

        DecodedImage image;
        image.width = width;
        image.height = height;
        image.pixelBytes = 4;
        image.channels = alpha ? 4 : 3;
        image.alphaAssociated = true;  // libtiff premultiplies unassociated alpha
        image.stride = std::int64_t(width) * 4;
        image.pixels = reinterpret_cast<const std::uint8_t*>(raster->data());
        image.owner = raster;
        return image;
    }

    bool select(std::int64_t index) {
        if (index < 0 || index >= count_) return false;
        if (current_ == index) return true;
        current_ = -1;
        const bool found = pages_.empty() ? TIFFSetDirectory(tif_, static_cast<tdir_t>(index)) == 1
                                          : TIFFSetSubDirectory(tif_, pages_[static_cast<std::size_t>(index)]) == 1;
        if (!found) return false;
        current_ = index;
        return true;
    }

    // The file as exiv2 must see it to read this page's directory as its first one, and as the
    // only one: exiv2 follows the chain of directories after it, which are other pages.
    ByteSpan pageView(std::uint64_t directoryOffset) {
        const ByteView file(bytes_);
        const bool big = file.matches(0, "MM");
        const auto first = file.u32(4, big);
        if (count_ == 1 && first && *first == directoryOffset) return bytes_;
        if (directoryOffset > 0xFFFFFFFFu || bytes_.size() < 8) return {};
        if (patched_.empty()) patched_.assign(bytes_.begin(), bytes_.end());
        if (unlinked_ >= 0) std::memcpy(patched_.data() + unlinked_, bytes_.data() + unlinked_, 4);
        unlinked_ = -1;
        const auto put = [&](std::int64_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                patched_[static_cast<std::size_t>(at + i)] =
                    static_cast<std::uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
        };
        put(4, static_cast<std::uint32_t>(directoryOffset));
        const auto at = static_cast<std::int64_t>(directoryOffset);
        if (const auto entries = file.u16(at, big); entries && file.contains(at + 2 + 12 * std::int64_t(*entries), 4)) {
            unlinked_ = at + 2 + 12 * std::int64_t(*entries);
            put(unlinked_, 0);
        }
        return patched_;
    }

    ByteSpan bytes_;
    MemoryFile memory_;
    TIFF* tif_ = nullptr;
    std::int64_t count_ = 0;
    std::vector<std::uint64_t> pages_;  // offset of each page's directory
    std::int64_t current_ = 0;
    Bytes patched_;
    std::int64_t unlinked_ = -1;  // where patched_ ends the chain after the page, if it does
};

}  // namespace

std::unique_ptr<ImageSource> openTIFF(ByteSpan file) {
    auto source = std::make_unique<TiffSource>(file);
    if (!source->open()) return nullptr;
    return source;
}

// --- Writer ----------------------------------------------------------------------------------

// Raw bytes per strip of the rebuilt TIFF: small enough to stay in cache while it is deflated.
constexpr std::int64_t stripBytes = 262'144;
// Within about five per cent of the default level's size for photographs, in half its time.
constexpr int deflateLevel = 3;

struct TIFFWriter::State {
    Bytes output;
    MemoryFile memory;
    TIFF* tif = nullptr;
};

TIFFWriter::TIFFWriter() : state_(std::make_unique<State>()) {
    state_->memory.output = &state_->output;
    state_->tif = openMemoryTIFF(state_->memory, "wlm");
}

TIFFWriter::~TIFFWriter() {
    if (state_->tif) TIFFClose(state_->tif);
}

bool TIFFWriter::started() const { return state_->tif != nullptr; }

std::optional<Bytes> TIFFWriter::finish(const DecodedImage& image, const TIFFProperties& properties) {
    TIFF* tif = state_->tif;
    const int sampleBytes = image.bitsPerSample / 8;
    if (!tif || image.width < 1 || image.height < 1 || !withinPixelLimit(image.width, image.height) ||
        image.channels < 1 || image.channels > 4 || (image.bitsPerSample != 8 && image.bitsPerSample != 16) ||
        image.pixelBytes < image.channels * sampleBytes)
        return std::nullopt;
    const std::int64_t pixelBytes = image.channels * sampleBytes;
    const std::int64_t rowBytes = image.width * pixelBytes;
    const std::int64_t rowsPerStrip = std::clamp<std::int64_t>(stripBytes / rowBytes, 1, image.height);
    // Room for incompressible pixels; pages are only touched as the file is written.
    const std::int64_t estimate = rowBytes * image.height + static_cast<std::int64_t>(image.iccProfile.size());
    reserveLarge(state_->output, static_cast<std::size_t>(std::min(estimate + 65'536, maxFileBytes)));

    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.channels) == 1 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.grey() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1 &&
              TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1 &&
              TIFFSetField(tif, TIFFTAG_ZIPQUALITY, deflateLevel) == 1 &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip)) == 1;
    if (ok && image.alpha()) {
        const std::uint16_t extra = image.alphaAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra) == 1;
    }
    if (ok && properties.orientation)
        ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(*properties.orientation)) == 1;
    if (ok && properties.copyright) ok = TIFFSetField(tif, TIFFTAG_COPYRIGHT, properties.copyright->c_str()) == 1;
    if (ok && !image.iccProfile.empty())
        ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(image.iccProfile.size()),
                          image.iccProfile.data()) == 1;

    // libtiff may change the bytes it is given (predictor, byte order), so each strip is a copy.
    Bytes strip;
    for (std::int64_t y0 = 0; ok && y0 < image.height; y0 += rowsPerStrip) {
        const std::int64_t rows = std::min(rowsPerStrip, image.height - y0);
        strip.resize(static_cast<std::size_t>(rows * rowBytes));
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* src = image.row(y0 + r);
            std::uint8_t* dst = strip.data() + r * rowBytes;
            if (image.pixelBytes == pixelBytes) {
                std::memcpy(dst, src, static_cast<std::size_t>(rowBytes));
            } else {
                for (std::int64_t x = 0; x < image.width; ++x)
                    std::memcpy(dst + x * pixelBytes, src + x * image.pixelBytes, static_cast<std::size_t>(pixelBytes));
            }
        }
        const auto index = static_cast<std::uint32_t>(y0 / rowsPerStrip);
        ok = TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
    }
    if (ok) ok = TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    state_->tif = nullptr;
    if (!ok || state_->memory.overflow || static_cast<std::int64_t>(state_->output.size()) > maxFileBytes)
        return std::nullopt;
    return std::move(state_->output);
}

}  // namespace NimbrelEngine::codec
