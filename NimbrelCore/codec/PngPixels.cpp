// Text hidden in a PNG's pixels: libspng decodes the file's own IHDR and IDAT chunks row by row,
// and a clean copy's image data is encoded anew with the hidden text erased.
#include <spng.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "ByteView.h"
#include "Limits.h"
#include "analysis/HiddenText.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

constexpr std::int64_t chunkHeaderBytes = 8;

// zlib's level for rewritten image data: a 2048x2048 picture takes a third of the time level 6
// takes, for a tenth more bytes.
constexpr int compressionLevel = 3;

// Colour types whose pixels carry samples of their own: grey with alpha, RGB, RGB with alpha.
constexpr std::uint8_t greyAlpha = 4, rgb = 2, rgba = 6;

struct Layout {
    PixelShape shape;
    int channels = 0;
    int sampleBytes = 0;
    bool interlaced = false;
    std::int64_t rowBytes() const { return shape.width * channels * sampleBytes; }
    std::size_t at(std::int64_t x, int channel) const {
        return static_cast<std::size_t>((x * channels + channel) * sampleBytes);  // a 16-bit sample's high byte
    }
    int alphaChannel() const { return channels - 1; }
};

// The layout of a PNG whose pixels could hold hidden text, from its IHDR (always the second part).
std::optional<Layout> layoutOf(const std::vector<Part>& parts, ByteView file) {
    if (parts.size() < 2 || parts[1].name != "IHDR") return std::nullopt;
    const auto ihdr = file.sub(parts[1].range.lower + chunkHeaderBytes, 13);
    if (!ihdr) return std::nullopt;
    Layout layout;
    layout.shape.width = *ihdr->u32be(0);
    layout.shape.height = *ihdr->u32be(4);
    const std::uint8_t depth = *ihdr->u8(8), type = *ihdr->u8(9);
    if ((depth != 8 && depth != 16) || (type != greyAlpha && type != rgb && type != rgba)) return std::nullopt;
    if (layout.shape.width == 0 || layout.shape.height == 0) return std::nullopt;
    layout.shape.alpha = type != rgb;
    layout.shape.colour = type != greyAlpha;
    layout.channels = type == greyAlpha ? 2 : type == rgb ? 3 : 4;
    layout.sampleBytes = depth / 8;
    layout.interlaced = *ihdr->u8(12) != 0;
    if (layout.rowBytes() > limits::hiddenTextRowBytes) throw ImageError(ImageError::large);
    return layout;
}

// The Adam7 pass (0 to 6) that holds pixel (x, y).
int adam7Pass(std::int64_t x, std::int64_t y) {
    static constexpr std::array<std::array<std::uint8_t, 8>, 8> passes = {{
        {0, 5, 3, 5, 1, 5, 3, 5},
        {6, 6, 6, 6, 6, 6, 6, 6},
        {4, 5, 4, 5, 4, 5, 4, 5},
        {6, 6, 6, 6, 6, 6, 6, 6},
        {2, 5, 3, 5, 2, 5, 3, 5},
        {6, 6, 6, 6, 6, 6, 6, 6},
        {4, 5, 4, 5, 4, 5, 4, 5},
        {6, 6, 6, 6, 6, 6, 6, 6},
    }};
    return passes[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)];
}

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// A PNG as libspng reads it: the signature, IHDR, the IDAT chunks and IEND, served in place.
struct ImageChunks {
    std::vector<ByteSpan> pieces;
    std::size_t piece = 0;
    std::size_t offset = 0;
};

int serve(spng_ctx*, void* user, void* dest, std::size_t length) {
    auto& chunks = *static_cast<ImageChunks*>(user);
    auto* out = static_cast<std::uint8_t*>(dest);
    while (length > 0) {
        if (chunks.piece == chunks.pieces.size()) return SPNG_IO_EOF;
        const ByteSpan piece = chunks.pieces[chunks.piece];
        const std::size_t n = std::min(length, piece.size() - chunks.offset);
        std::memcpy(out, piece.data() + chunks.offset, n);
        out += n;
        length -= n;
        chunks.offset += n;
        if (chunks.offset == piece.size()) {
            ++chunks.piece;
            chunks.offset = 0;
        }
    }
    return 0;
}

ImageChunks imageChunks(const std::vector<Part>& parts, ByteView file) {
    ImageChunks chunks;
    for (const Part& part : parts)
        if (part.name == "PNG signature" || part.name == "IHDR" || part.name == "IDAT" || part.name == "IEND")
            chunks.pieces.push_back(file.sub(part.range.lower, part.range.size())->span());
    return chunks;
}

void check(int rc) {
    if (rc == SPNG_EMEM) throw std::bad_alloc();
}

// Decodes rows in the order the file stores them (pass by pass when interlaced), each into a
// whole-width row: an interlaced row holds only its pass's pixels.
class RowDecoder {
public:
    RowDecoder(const Layout& layout, ImageChunks chunks) : chunks_(std::move(chunks)), row_(static_cast<std::size_t>(layout.rowBytes())) {
        ctx_.reset(spng_ctx_new(0));
        if (!ctx_) throw std::bad_alloc();
        // The walker has checked every CRC already.
        ok_ = spng_set_crc_action(ctx_.get(), SPNG_CRC_USE, SPNG_CRC_USE) == 0 &&
              spng_set_png_stream(ctx_.get(), serve, &chunks_) == 0;
        if (!ok_) return;
        const int rc = spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
        check(rc);
        ok_ = rc == 0;
    }

    // The next row and where it lies; false at the end or when the data is damaged.
    bool next(spng_row_info& info) {
        if (!ok_ || done_) return false;
        int rc = spng_get_row_info(ctx_.get(), &info);
        if (rc == 0) {
            rc = spng_decode_row(ctx_.get(), row_.data(), row_.size());
            check(rc);
        }
        if (rc == SPNG_EOI) done_ = true;
        else if (rc != 0) ok_ = false;
        return ok_;
    }
    bool finished() const { return ok_ && done_; }
    Bytes& row() { return row_; }
    spng_ctx* context() const { return ctx_.get(); }

private:
    ImageChunks chunks_;
    Context ctx_;
    Bytes row_;
    bool ok_ = false;
    bool done_ = false;
};

std::optional<Bytes> leadingSamples(const Layout& layout, const ImageChunks& chunks, std::int64_t pixels) {
    const std::int64_t height = layout.shape.height;
    Bytes out(static_cast<std::size_t>(pixels * bytesPerSampledPixel));
    // Only the rows that hold them are decoded, unless interlacing spreads them over every pass.
    std::int64_t missing = pixels;
    RowDecoder decoder(layout, chunks);
    spng_row_info info{};
    while (missing > 0 && decoder.next(info)) {
        const std::int64_t y = info.row_num;
        const Bytes& row = decoder.row();
        for (std::int64_t x = 0, n = leadingColumns(pixels, height, y); x < n; ++x) {
            if (layout.interlaced && adam7Pass(x, y) != info.pass) continue;
            const auto to = static_cast<std::size_t>((x * height + y) * bytesPerSampledPixel);
            for (int c = 0; c < 3; ++c) out[to + static_cast<std::size_t>(c)] = row[layout.at(x, layout.shape.colour ? c : 0)];
            out[to + 3] = layout.shape.alpha ? row[layout.at(x, layout.alphaChannel())] : 0xFF;
            --missing;
        }
    }
    if (missing > 0) return std::nullopt;
    return out;
}

std::optional<HiddenText> hiddenText(const Layout& layout, const ImageChunks& chunks) {
    // Every pass of an interlaced image reaches its first rows, so the whole image may be decoded.
    if (layout.interlaced && layout.shape.width * layout.shape.height > limits::hiddenTextPixels)
        throw ImageError(ImageError::large);
    return findHiddenText(layout.shape, [&](std::int64_t pixels) { return leadingSamples(layout, chunks, pixels); });
}

// The IDAT chunks of a PNG libspng wrote, one after another, walked as any other PNG.
Bytes imageDataChunks(ByteSpan png) {
    Bytes out;
    for (const Part& part : readPNGParts(png))
        if (part.name == "IDAT") out.insert(out.end(), png.begin() + part.range.lower, png.begin() + part.range.upper);
    return out;
}

struct BufferFree {
    void operator()(void* p) const { std::free(p); }
};

// The image's pixels decoded and encoded again row by row, the low bits that held the text erased.
Bytes rewrittenImageData(const Layout& layout, const ImageChunks& chunks, const HiddenText& hidden) {
    RowDecoder decoder(layout, chunks);
    spng_ihdr ihdr{};
    if (spng_get_ihdr(decoder.context(), &ihdr) != 0) throw ImageError(ImageError::invalid);

    Context encoder(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!encoder) throw std::bad_alloc();
    check(spng_set_option(encoder.get(), SPNG_ENCODE_TO_BUFFER, 1));
    check(spng_set_ihdr(encoder.get(), &ihdr));
    check(spng_set_option(encoder.get(), SPNG_IMG_COMPRESSION_LEVEL, compressionLevel));
    int rc = spng_encode_image(encoder.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    check(rc);
    if (rc != 0) throw std::logic_error("libspng refused to encode a layout it decoded");

    spng_row_info info{}, expected{};
    while (decoder.next(info)) {
        Bytes& row = decoder.row();
        for (std::int64_t x = 0, n = leadingColumns(hidden.pixels, layout.shape.height, info.row_num); x < n; ++x) {
            if (hidden.channels == HiddenChannels::alpha) {
                std::uint8_t& sample = row[layout.at(x, layout.alphaChannel())];
                sample = erasedAlpha(sample);
            } else {
                for (int c = 0; c < 3; ++c) {
                    std::uint8_t& sample = row[layout.at(x, c)];
                    sample = erasedColour(sample);
                }
            }
        }
        if (spng_get_row_info(encoder.get(), &expected) != 0 || expected.row_num != info.row_num ||
            expected.pass != info.pass)
            throw std::logic_error("libspng encodes rows in another order than it decodes them");
        rc = spng_encode_row(encoder.get(), row.data(), row.size());
        check(rc);
        if (rc != 0 && rc != SPNG_EOI) throw std::logic_error("libspng refused a row it decoded");
    }
    // The rows past the text could not be decoded: the image data is damaged, so nothing is rewritten.
    if (!decoder.finished()) throw ImageError(ImageError::invalid);

    std::size_t length = 0;
    int error = 0;
    const std::unique_ptr<void, BufferFree> png(spng_get_png_buffer(encoder.get(), &length, &error));
    check(error);
    if (!png || error != 0) throw std::logic_error("libspng wrote no image");
    return imageDataChunks(ByteSpan(static_cast<const std::uint8_t*>(png.get()), length));
}

}  // namespace

void markPNGHiddenText(std::vector<Part>& parts, ByteSpan bytes) {
    const ByteView file(bytes);
    const auto layout = layoutOf(parts, file);
    if (!layout) return;
    const auto hidden = hiddenText(*layout, imageChunks(parts, file));
    if (!hidden) return;
    for (Part& part : parts)
        if (part.name == "IDAT") part.risks.merge(hidden->risks);
}

std::vector<std::optional<Bytes>> erasePNGHiddenText(const std::vector<Part>& parts, ByteSpan bytes) {
    const ByteView file(bytes);
    const auto layout = layoutOf(parts, file);
    if (!layout) return {};
    const ImageChunks chunks = imageChunks(parts, file);
    const auto hidden = hiddenText(*layout, chunks);
    if (!hidden) return {};
    if (layout->shape.width * layout->shape.height > limits::hiddenTextPixels) throw ImageError(ImageError::large);

    // The new image data takes the first IDAT's place; the other IDAT chunks go.
    std::vector<std::optional<Bytes>> replaced(parts.size());
    bool first = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].name != "IDAT") continue;
        replaced[i] = first ? rewrittenImageData(*layout, chunks, *hidden) : Bytes{};
        first = false;
    }
    return replaced;
}

}  // namespace NimbrelEngine
