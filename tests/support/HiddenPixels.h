// Images with text hidden in the low bits of their samples, the way generators write it: signature,
// 32-bit big-endian length in bits, payload, one bit per pixel from alpha or three from red, green
// and blue, pixels taken column by column. Encoded and decoded with libspng and libwebp.
#pragma once

#include <spng.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "Bytes.h"

namespace nimbrel::test {

// Samples row by row; 16-bit samples big-endian.
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colourType = 6;  // 2 RGB, 4 grey and alpha, 6 RGBA
    std::uint8_t depth = 8;
    Bytes samples;

    int channels() const { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }
    int sampleBytes() const { return depth / 8; }
    std::size_t at(std::uint32_t x, std::uint32_t y, int channel) const {
        return ((std::size_t{y} * width + x) * static_cast<std::size_t>(channels()) + static_cast<std::size_t>(channel)) *
               static_cast<std::size_t>(sampleBytes());
    }
};

// A raster of varied samples with opaque alpha (255), as generators leave it before hiding text.
inline Raster opaqueRaster(std::uint32_t width, std::uint32_t height, std::uint8_t colourType = 6, std::uint8_t depth = 8) {
    Raster r{width, height, colourType, depth, {}};
    r.samples.resize(std::size_t{width} * height * static_cast<std::size_t>(r.channels()) * static_cast<std::size_t>(r.sampleBytes()));
    for (std::size_t i = 0; i < r.samples.size(); ++i) r.samples[i] = static_cast<std::uint8_t>((i * 37u + i / 7u) & 0xFF);
    if (colourType == 4 || colourType == 6)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (int b = 0; b < r.sampleBytes(); ++b) r.samples[r.at(x, y, r.channels() - 1) + static_cast<std::size_t>(b)] = 0xFF;
    return r;
}

inline Bytes gzipped(std::string_view text) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&s, static_cast<uLong>(text.size())) + 32);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The bit string a generator writes: signature, length of the payload in bits, payload.
inline std::vector<bool> hiddenBits(std::string_view signature, const Bytes& payload,
                                    std::optional<std::uint32_t> declaredBits = std::nullopt) {
    std::vector<bool> bits;
    const auto put = [&bits](std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1u) != 0);
    };
    for (const char c : signature) put(static_cast<unsigned char>(c), 8);
    put(declaredBits.value_or(static_cast<std::uint32_t>(payload.size() * 8)), 32);
    for (const std::uint8_t b : payload) put(b, 8);
    return bits;
}

// Writes the bits into the low bit of the samples' high bytes, column by column: alpha schemes
// (signature "stealth_png...") one per pixel, RGB ones three. Returns the pixels written.
inline std::size_t hide(Raster& r, std::string_view signature, const std::vector<bool>& bits) {
    const bool alpha = signature.starts_with("stealth_png");
    std::size_t i = 0, pixels = 0;
    for (std::uint32_t x = 0; x < r.width && i < bits.size(); ++x)
        for (std::uint32_t y = 0; y < r.height && i < bits.size(); ++y, ++pixels)
            for (int c = alpha ? r.channels() - 1 : 0; c < (alpha ? r.channels() : 3) && i < bits.size(); ++c) {
                std::uint8_t& s = r.samples[r.at(x, y, c)];
                s = static_cast<std::uint8_t>((s & 0xFE) | (bits[i++] ? 1 : 0));
            }
    return pixels;
}
inline std::size_t hide(Raster& r, std::string_view signature, std::string_view text) {
    const bool compressed = signature.ends_with("comp");
    return hide(r, signature, hiddenBits(signature, compressed ? gzipped(text) : bytesOf(text)));
}

struct SpngFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// The raster as a PNG: signature, IHDR, the extra chunks, image data, IEND.
inline Bytes pngOf(const Raster& r, bool interlaced = false, const Bytes& extraChunks = {}) {
    std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{r.width, r.height, r.depth, r.colourType, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)};
    spng_set_ihdr(ctx.get(), &ihdr);
    if (spng_encode_image(ctx.get(), r.samples.data(), r.samples.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE) != 0)
        throw std::runtime_error("spng_encode_image");
    std::size_t length = 0;
    int error = 0;
    void* png = spng_get_png_buffer(ctx.get(), &length, &error);
    Bytes out(static_cast<std::uint8_t*>(png), static_cast<std::uint8_t*>(png) + length);
    std::free(png);
    // Extra chunks go right after IHDR (8-byte signature, 25-byte IHDR).
    out.insert(out.begin() + 33, extraChunks.begin(), extraChunks.end());
    return out;
}

inline Raster decodePNG(const Bytes& file) {
    std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    spng_set_png_buffer(ctx.get(), file.data(), file.size());
    spng_ihdr ihdr{};
    std::size_t size = 0;
    if (spng_get_ihdr(ctx.get(), &ihdr) || spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size))
        throw std::runtime_error("not a PNG");
    Raster r{ihdr.width, ihdr.height, ihdr.color_type, ihdr.bit_depth, Bytes(size)};
    if (spng_decode_image(ctx.get(), r.samples.data(), size, SPNG_FMT_RAW, 0)) throw std::runtime_error("spng_decode_image");
    return r;
}

// An 8-bit RGBA raster as a lossless WebP, or as a lossy one whose alpha plane is stored losslessly.
inline Bytes webpOf(const Raster& r, bool lossless) {
    std::uint8_t* out = nullptr;
    const int stride = static_cast<int>(r.width * 4);
    const auto w = static_cast<int>(r.width), h = static_cast<int>(r.height);
    const std::size_t size = lossless ? WebPEncodeLosslessRGBA(r.samples.data(), w, h, stride, &out)
                                      : WebPEncodeRGBA(r.samples.data(), w, h, stride, 90, &out);
    if (size == 0) throw std::runtime_error("WebPEncode");
    Bytes file(out, out + size);
    WebPFree(out);
    return file;
}

inline Raster decodeWebP(const Bytes& file) {
    int w = 0, h = 0;
    std::uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
    if (!rgba) throw std::runtime_error("WebPDecodeRGBA");
    Raster r{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 6, 8,
             Bytes(rgba, rgba + std::size_t(w) * std::size_t(h) * 4)};
    WebPFree(rgba);
    return r;
}

}  // namespace nimbrel::test
