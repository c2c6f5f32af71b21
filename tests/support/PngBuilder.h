// Hand-built PNG fixtures: chunks with correct CRCs, text chunks, a tiny valid 1x1 image.
//
//   Bytes file = PngBuilder().ihdr().text("Comment", "hi").idat().iend().build();
//   Bytes same = PngBuilder::image({PngBuilder::textChunk("Comment", "hi")});
//
// Static helpers return single chunks; the member functions append to the file being built.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace nimbrel::test {

class PngBuilder {
public:
    static Bytes signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }

    // One chunk: big-endian length, type, payload, CRC-32 over type and payload.
    static Bytes chunk(std::string_view type, const Bytes& payload) {
        Bytes out(12 + payload.size());
        const auto put = [&out](std::size_t at, std::uint32_t v) {
            for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        };
        put(0, static_cast<std::uint32_t>(payload.size()));
        for (std::size_t i = 0; i < 4 && i < type.size(); ++i) out[4 + i] = static_cast<std::uint8_t>(type[i]);
        std::copy(payload.begin(), payload.end(), out.begin() + 8);
        put(8 + payload.size(), static_cast<std::uint32_t>(::crc32_z(0, out.data() + 4, 4 + payload.size())));
        return out;
    }
    static Bytes chunk(std::string_view type, std::string_view payload) { return chunk(type, bytesOf(payload)); }

    // A complete zlib stream (header and Adler-32 trailer).
    static Bytes zlib(const Bytes& raw, int level = 9) {
        uLongf size = ::compressBound(raw.size());
        Bytes out(size);
        if (::compress2(out.data(), &size, raw.data(), raw.size(), level) != Z_OK)
            throw std::runtime_error("compress2 failed");
        out.resize(size);
        return out;
    }
    static Bytes zlib(std::string_view raw, int level = 9) { return zlib(bytesOf(raw), level); }

    static Bytes ihdrChunk(std::uint32_t width = 1, std::uint32_t height = 1, std::uint8_t depth = 8,
                           std::uint8_t colourType = 0) {
        Bytes p;
        putBE(p, width, 4);
        putBE(p, height, 4);
        p.insert(p.end(), {depth, colourType, 0, 0, 0});
        return chunk("IHDR", p);
    }
    // Image data of a 1x1 8-bit grey image: filter byte 0 and one sample.
    static Bytes idatChunk() { return chunk("IDAT", zlib(Bytes{0x00, 0x80})); }
    static Bytes iendChunk() { return chunk("IEND", Bytes{}); }

    static Bytes textChunk(std::string_view keyword, std::string_view value) {
        return chunk("tEXt", join({bytesOf(keyword), Bytes{0}, bytesOf(value)}));
    }
    static Bytes ztxtChunk(std::string_view keyword, std::string_view value, std::uint8_t method = 0) {
        return chunk("zTXt", join({bytesOf(keyword), Bytes{0, method}, zlib(value)}));
    }
    // iTXt: keyword, 0, flag, method 0, language, 0, translated keyword, 0, text (inflated when flag is 1).
    static Bytes itxtChunk(std::string_view keyword, std::string_view value, bool compressed = false,
                           std::string_view language = "", std::string_view translated = "") {
        const std::uint8_t flag = compressed ? 1 : 0;
        return chunk("iTXt", join({bytesOf(keyword), Bytes{0, flag, 0}, bytesOf(language), Bytes{0},
                                   bytesOf(translated), Bytes{0}, compressed ? zlib(value) : bytesOf(value)}));
    }
    static Bytes exifChunk(const Bytes& tiff) { return chunk("eXIf", tiff); }

    // Signature, IHDR, the given chunks, IDAT, IEND: a valid 1x1 image.
    static Bytes image(std::initializer_list<Bytes> metadata = {}) {
        PngBuilder b;
        b.ihdr();
        for (const Bytes& c : metadata) b.raw(c);
        return b.idat().iend().build();
    }

    // Fluent form; starts with the signature.
    PngBuilder& raw(const Bytes& bytes) {
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    PngBuilder& add(std::string_view type, const Bytes& payload) { return raw(chunk(type, payload)); }
    PngBuilder& add(std::string_view type, std::string_view payload) { return raw(chunk(type, payload)); }
    PngBuilder& ihdr() { return raw(ihdrChunk()); }
    PngBuilder& idat() { return raw(idatChunk()); }
    PngBuilder& iend() { return raw(iendChunk()); }
    PngBuilder& text(std::string_view keyword, std::string_view value) { return raw(textChunk(keyword, value)); }
    Bytes build() const { return data_; }

private:
    Bytes data_ = signature();
};

}  // namespace nimbrel::test
