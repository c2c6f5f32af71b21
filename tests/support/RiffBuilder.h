// Hand-built WebP RIFF fixtures: chunks with padding, VP8X, animation frames, tiny real bitstreams.
//
//   Bytes file = RiffBuilder().vp8x(RiffBuilder::exifFlag).vp8l().chunk("EXIF", exif).build();
//
// build() writes the RIFF size as the body length plus 4; buildWithSize() writes any size.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace nimbrel::test {

class RiffBuilder {
public:
    // VP8X flag bits.
    static constexpr std::uint8_t iccFlag = 0x20;
    static constexpr std::uint8_t alphaFlag = 0x10;
    static constexpr std::uint8_t exifFlag = 0x08;
    static constexpr std::uint8_t xmpFlag = 0x04;
    static constexpr std::uint8_t animationFlag = 0x02;

    // A 1x1 lossless bitstream (VP8L payload, 17 bytes: odd, so its chunk carries a pad byte).
    static Bytes vp8lPayload() {
        return {0x2f, 0x00, 0x00, 0x00, 0x00, 0x07, 0x50, 0xa0, 0x02, 0x16, 0xa4, 0xff, 0x81, 0x88, 0xe8, 0x7f, 0x00};
    }
    // A 1x1 lossy key frame (VP8 payload, 38 bytes).
    static Bytes vp8Payload() {
        return {0x90, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x01, 0x00, 0x01, 0x00, 0x02, 0xc0, 0x4c,
                0x25, 0xa0, 0x02, 0x74, 0xba, 0x00, 0x03, 0x98, 0x00, 0xfe, 0xed, 0xce, 0xdf,
                0x88, 0x5d, 0xec, 0x6d, 0xbf, 0x8a, 0x01, 0x48, 0xe2, 0x4e, 0x00, 0x00};
    }
    // Uncompressed alpha for a 1x1 image: header byte 0, one opaque sample.
    static Bytes alphPayload() { return {0x00, 0xff}; }

    // One chunk: FourCC, little-endian size, payload, and a 0 pad byte when the size is odd.
    static Bytes chunkBytes(std::string_view fourcc, const Bytes& payload, bool pad = true) {
        Bytes out(fourcc.begin(), fourcc.end());
        putLE(out, payload.size(), 4);
        out.insert(out.end(), payload.begin(), payload.end());
        if (pad && payload.size() % 2 == 1) out.push_back(0);
        return out;
    }
    // VP8X payload: flags byte, 3 reserved bytes, canvas width - 1 and height - 1 as 24-bit values.
    static Bytes vp8xPayload(std::uint8_t flags, std::uint32_t width = 1, std::uint32_t height = 1) {
        Bytes out{flags, 0, 0, 0};
        putLE(out, width - 1, 3);
        putLE(out, height - 1, 3);
        return out;
    }
    // ANIM payload: background colour (BGRA) and loop count.
    static Bytes animPayload(std::uint32_t background = 0xffffffff, std::uint16_t loops = 0) {
        Bytes out;
        putLE(out, background, 4);
        putLE(out, loops, 2);
        return out;
    }
    // ANMF payload: 16-byte frame header (x/2, y/2, width-1, height-1, duration, flags) then sub-chunks.
    static Bytes anmfPayload(std::initializer_list<Bytes> subChunks, std::uint32_t width = 1, std::uint32_t height = 1,
                             std::uint32_t durationMs = 100) {
        Bytes out;
        putLE(out, 0, 3);
        putLE(out, 0, 3);
        putLE(out, width - 1, 3);
        putLE(out, height - 1, 3);
        putLE(out, durationMs, 3);
        out.push_back(0);
        for (const Bytes& c : subChunks) out.insert(out.end(), c.begin(), c.end());
        return out;
    }
    static Bytes vp8lChunk() { return chunkBytes("VP8L", vp8lPayload()); }
    static Bytes vp8Chunk() { return chunkBytes("VP8 ", vp8Payload()); }
    static Bytes alphChunk() { return chunkBytes("ALPH", alphPayload()); }

    // Complete minimal files.
    static Bytes lossless() { return RiffBuilder().vp8l().build(); }
    static Bytes lossy() { return RiffBuilder().vp8().build(); }

    RiffBuilder& chunk(std::string_view fourcc, const Bytes& payload, bool pad = true) {
        return raw(chunkBytes(fourcc, payload, pad));
    }
    RiffBuilder& chunk(std::string_view fourcc, std::string_view payload) { return chunk(fourcc, bytesOf(payload)); }
    RiffBuilder& vp8x(std::uint8_t flags = 0, std::uint32_t width = 1, std::uint32_t height = 1) {
        return chunk("VP8X", vp8xPayload(flags, width, height));
    }
    RiffBuilder& vp8l() { return raw(vp8lChunk()); }
    RiffBuilder& vp8() { return raw(vp8Chunk()); }
    RiffBuilder& alph() { return raw(alphChunk()); }
    RiffBuilder& anim(std::uint32_t background = 0xffffffff, std::uint16_t loops = 0) {
        return chunk("ANIM", animPayload(background, loops));
    }
    // One frame holding the given sub-chunks (default: a lossy bitstream with its alpha).
    RiffBuilder& anmf(std::initializer_list<Bytes> subChunks) { return chunk("ANMF", anmfPayload(subChunks)); }
    RiffBuilder& anmf() { return anmf({alphChunk(), vp8Chunk()}); }
    RiffBuilder& raw(const Bytes& bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Offset in the built file where the next chunk will start.
    std::int64_t offset() const { return 12 + static_cast<std::int64_t>(body_.size()); }

    Bytes build() const { return buildWithSize(static_cast<std::uint32_t>(body_.size() + 4)); }
    Bytes buildWithSize(std::uint32_t riffSize) const {
        Bytes out{'R', 'I', 'F', 'F'};
        putLE(out, riffSize, 4);
        out.insert(out.end(), {'W', 'E', 'B', 'P'});
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    Bytes body_;
};

}  // namespace nimbrel::test
