// TIFF and BigTIFF cleaned in their own format: every page written again with only the tags that
// describe its image, and its compressed strips or tiles copied as they are, never decoded.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <string>

#include "ByteView.h"
#include "KeepFormat.h"
#include "LargeBuffer.h"
#include "Limits.h"
#include "codec/CodecParts.h"
#include "codec/TiffMemory.h"

namespace NimbrelEngine {

namespace {

using codec::MemoryFile;

// Compressions whose strips libtiff reads back from the bytes alone, given the tags copied here.
// Old-style JPEG is left out: its tables and markers lie outside the strips.
constexpr std::array<std::uint16_t, 13> copiedCompressions = {
    COMPRESSION_NONE, COMPRESSION_CCITTRLE,      COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, COMPRESSION_LZW,
    COMPRESSION_JPEG, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE,   COMPRESSION_PACKBITS,  COMPRESSION_LZMA,
    COMPRESSION_ZSTD, COMPRESSION_WEBP,          COMPRESSION_JXL,
};

bool hasPredictor(std::uint16_t compression) {
    return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
           compression == COMPRESSION_DEFLATE || compression == COMPRESSION_LZMA || compression == COMPRESSION_ZSTD;
}

class Handle {
public:
    explicit Handle(TIFF* tif) : tif_(tif) {}
    ~Handle() {
        if (tif_) TIFFClose(tif_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    TIFF* get() const { return tif_; }
    // Closing writes what libtiff still holds; the caller checks the file afterwards.
    void close() {
        if (tif_) TIFFClose(tif_);
        tif_ = nullptr;
    }

private:
    TIFF* tif_;
};

// Why a page is set aside: a refusal when libtiff turns down a value it has itself read.
void require(bool ok) {
    if (!ok) throw FormatNotKept("a page holds a field the cleaner cannot write again");
}

FormatNotKept notWritten(const MemoryFile& sink) {
    return FormatNotKept(sink.overflow ? "the copy would be too large" : "a page could not be written again");
}

template <typename T>
void copyScalar(TIFF* in, TIFF* out, ttag_t tag) {
    T value{};
    if (TIFFGetField(in, tag, &value) == 1) require(TIFFSetField(out, tag, value) == 1);
}

// Fields of 16-bit values whose second value follows the first.
void copyPair(TIFF* in, TIFF* out, ttag_t tag) {
    std::uint16_t a = 0, b = 0;
    if (TIFFGetField(in, tag, &a, &b) == 1) require(TIFFSetField(out, tag, a, b) == 1);
}

// Fields libtiff hands out as a pointer to a fixed number of floats.
void copyFloats(TIFF* in, TIFF* out, ttag_t tag) {
    float* values = nullptr;
    if (TIFFGetField(in, tag, &values) == 1 && values) require(TIFFSetField(out, tag, values) == 1);
}

// Fields libtiff hands out as a count and a block.
void copyBlock(TIFF* in, TIFF* out, ttag_t tag) {
    std::uint32_t length = 0;
    void* data = nullptr;
    if (TIFFGetField(in, tag, &length, &data) == 1 && data && length > 0)
        require(TIFFSetField(out, tag, length, data) == 1);
}

// The tags that say how the strips or tiles decode and how the image is shown. The compression
// goes first: the fields of its codec (predictor, tables, fax options) exist only once it is set.
void copyImageTags(TIFF* in, TIFF* out, std::uint16_t compression) {
    require(TIFFSetField(out, TIFFTAG_COMPRESSION, compression) == 1);
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = 0;
    if (TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        throw ImageError(ImageError::invalid);
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    require(TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(out, TIFFTAG_IMAGELENGTH, height) == 1 &&
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits) == 1 &&
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar) == 1);

    if (TIFFIsTiled(in)) {
        std::uint32_t tileWidth = 0, tileLength = 0;
        if (TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
            TIFFGetField(in, TIFFTAG_TILELENGTH, &tileLength) != 1)
            throw ImageError(ImageError::invalid);
        require(TIFFSetField(out, TIFFTAG_TILEWIDTH, tileWidth) == 1 &&
                TIFFSetField(out, TIFFTAG_TILELENGTH, tileLength) == 1);
    } else {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        require(TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1);
    }

    copyScalar<std::uint32_t>(in, out, TIFFTAG_SUBFILETYPE);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_FILLORDER);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_ORIENTATION);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_SAMPLEFORMAT);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_MINSAMPLEVALUE);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_MAXSAMPLEVALUE);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_INKSET);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_NUMBEROFINKS);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    float resolution = 0;
    if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &resolution) == 1)
        require(TIFFSetField(out, TIFFTAG_XRESOLUTION, static_cast<double>(resolution)) == 1);
    if (TIFFGetField(in, TIFFTAG_YRESOLUTION, &resolution) == 1)
        require(TIFFSetField(out, TIFFTAG_YRESOLUTION, static_cast<double>(resolution)) == 1);

    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0 && extra)
        require(TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra) == 1);
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red && green && blue)
        require(TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue) == 1);

    copyPair(in, out, TIFFTAG_YCBCRSUBSAMPLING);
    copyScalar<std::uint16_t>(in, out, TIFFTAG_YCBCRPOSITIONING);
    copyFloats(in, out, TIFFTAG_YCBCRCOEFFICIENTS);
    copyFloats(in, out, TIFFTAG_REFERENCEBLACKWHITE);
    // The colorimetry of RGB samples without a profile: numbers only, kept as the profile is.
    copyFloats(in, out, TIFFTAG_WHITEPOINT);
    copyFloats(in, out, TIFFTAG_PRIMARYCHROMATICITIES);
    copyBlock(in, out, TIFFTAG_ICCPROFILE);

    // The codec's own fields, asked for only of the codecs that know them: libtiff reads any other
    // as a field of unknown form. A predictor on a codec without one means nothing to any reader.
    if (hasPredictor(compression)) {
        std::uint16_t predictor = PREDICTOR_NONE;
        if (TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor) == 1 && predictor != PREDICTOR_NONE)
            require(TIFFSetField(out, TIFFTAG_PREDICTOR, predictor) == 1);
    }
    if (compression == COMPRESSION_JPEG) copyBlock(in, out, TIFFTAG_JPEGTABLES);
    if (compression == COMPRESSION_CCITTFAX3) copyScalar<std::uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
    if (compression == COMPRESSION_CCITTFAX4) copyScalar<std::uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
}

// Copies the page's strips or tiles byte for byte, in their order. Their bytes are taken from the
// file itself, so nothing is allocated for them beyond the copy.
void copyImageData(TIFF* in, TIFF* out, ByteView file, const MemoryFile& sink, std::int64_t& written) {
    const bool tiled = TIFFIsTiled(in) != 0;
    const std::uint32_t units = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    // Each strip or tile has an offset of at least four bytes in the file; a larger count is made up.
    if (units == 0 || units > file.size() / 4) throw ImageError(ImageError::invalid);
    if (units != (tiled ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out)))
        throw FormatNotKept("its strips or tiles do not match its image size");
    for (std::uint32_t unit = 0; unit < units; ++unit) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(in, unit, &failed);
        const std::uint64_t length = TIFFGetStrileByteCountWithErr(in, unit, &failed);
        if (failed || offset > static_cast<std::uint64_t>(file.size()) ||
            length > static_cast<std::uint64_t>(file.size()))
            throw ImageError(ImageError::invalid);
        const auto data = file.sub(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length));
        if (!data) throw ImageError(ImageError::invalid);
        // Strips may share bytes; each copy counts, so the total is bounded before it is written.
        written += data->size();
        if (written > maxFileBytes) throw FormatNotKept("the copy would be too large");
        auto* bytes = const_cast<std::uint8_t*>(data->span().data());
        const auto size = static_cast<tmsize_t>(data->size());
        const tmsize_t put =
            tiled ? TIFFWriteRawTile(out, unit, bytes, size) : TIFFWriteRawStrip(out, unit, bytes, size);
        if (put != size) throw notWritten(sink);
    }
}

}  // namespace

Bytes keepTIFF(ByteSpan file, Policy policy) {
    // Hostile directory structures are refused before libtiff reads any of them.
    if (codec::checkTIFFDirectories(file).empty()) throw ImageError(ImageError::invalid);
    std::optional<std::string> copyright;
    if (policy == Policy::rights) {
        auto source = codec::openSource(file);
        if (!source) throw ImageError(ImageError::invalid);
        copyright = source->properties(0).copyright;
    }

    MemoryFile input;
    input.input = file;
    // Strips are read as stored, never cut into smaller ones in memory.
    Handle in(codec::openMemoryTIFF(input, "rc"));
    if (!in.get()) throw ImageError(ImageError::invalid);

    Bytes output;
    reserveLarge(output,
                 static_cast<std::size_t>(std::min<std::int64_t>(ByteView(file).size() + 65'536, maxFileBytes)));
    MemoryFile written;
    written.output = &output;
    // Same byte order as the file: uncompressed samples are copied as stored.
    std::string mode = "wm";
    mode += TIFFIsBigEndian(in.get()) ? "b" : "l";
    if (TIFFIsBigTIFF(in.get())) mode += "8";
    Handle out(codec::openMemoryTIFF(written, mode.c_str()));
    if (!out.get()) throw ImageError(ImageError::invalid);

    const tdir_t count = TIFFNumberOfDirectories(in.get());
    if (count == 0 || static_cast<std::int64_t>(count) > limits::fallbackImages) throw ImageError(ImageError::large);
    std::int64_t imageBytes = 0;
    for (tdir_t page = 0; page < count; ++page) {
        // A listed page that libtiff cannot read is a damaged file.
        if (page > 0 && TIFFReadDirectory(in.get()) != 1) throw ImageError(ImageError::invalid);
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(in.get(), TIFFTAG_COMPRESSION, &compression);
        if (std::find(copiedCompressions.begin(), copiedCompressions.end(), compression) == copiedCompressions.end() ||
            (compression != COMPRESSION_NONE && !TIFFIsCODECConfigured(compression)))
            throw FormatNotKept("its compression is not one the cleaner copies as it is");
        std::uint32_t depth = 1;
        TIFFGetFieldDefaulted(in.get(), TIFFTAG_IMAGEDEPTH, &depth);
        if (depth != 1) throw FormatNotKept("it holds a volume rather than flat images");

        copyImageTags(in.get(), out.get(), compression);
        if (page == 0 && copyright) require(TIFFSetField(out.get(), TIFFTAG_COPYRIGHT, copyright->c_str()) == 1);
        copyImageData(in.get(), out.get(), ByteView(file), written, imageBytes);
        if (TIFFWriteDirectory(out.get()) != 1) throw notWritten(written);
    }
    out.close();
    if (written.overflow || static_cast<std::int64_t>(output.size()) > maxFileBytes)
        throw FormatNotKept("the copy would be too large");
    return output;
}

}  // namespace NimbrelEngine
