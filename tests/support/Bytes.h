// Byte strings for fixtures: text as bytes, pieces joined, integers in either byte order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace nimbrel::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Values written as given, each taken modulo 256 (for computed bytes such as a length's halves).
inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    out.reserve(values.size());
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes join(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& p : pieces) append(out, p);
    return out;
}

// The low `count` bytes of value, most significant first.
inline void putBE(Bytes& out, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The low `count` bytes of value, least significant first.
inline void putLE(Bytes& out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One ISO base media box (HEIF, AVIF): a 32-bit size, the type, the body.
inline Bytes heifBox(std::string_view type, const Bytes& body) {
    Bytes out;
    putBE(out, 8 + body.size(), 4);
    append(out, bytesOf(type));
    append(out, body);
    return out;
}

inline Bytes heifFullBox(std::string_view type, int version, std::uint32_t flags, const Bytes& body) {
    Bytes payload;
    putBE(payload, static_cast<std::uint32_t>(version) << 24 | flags, 4);
    append(payload, body);
    return heifBox(type, payload);
}

}  // namespace nimbrel::test
