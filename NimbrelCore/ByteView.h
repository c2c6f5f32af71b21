// The one bounds-checked view over untrusted file bytes. Every reader and analyser reads
// file bytes through it; offsets and lengths are signed 64-bit and never wrap.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

class ByteView {
public:
    ByteView() = default;
    explicit ByteView(ByteSpan data) : data_(data) {}

    std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
    bool empty() const { return data_.empty(); }
    ByteSpan span() const { return data_; }

    // True when [offset, offset + length) lies inside the view.
    bool contains(std::int64_t offset, std::int64_t length) const {
        return offset >= 0 && length >= 0 && offset <= size() && length <= size() - offset;
    }

    std::optional<ByteView> sub(std::int64_t offset, std::int64_t length) const {
        if (!contains(offset, length)) return std::nullopt;
        return ByteView(data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }
    // From offset to the end; nullopt when offset lies outside.
    std::optional<ByteView> from(std::int64_t offset) const {
        if (offset < 0 || offset > size()) return std::nullopt;
        return sub(offset, size() - offset);
    }

    std::optional<std::uint8_t> u8(std::int64_t offset) const {
        if (!contains(offset, 1)) return std::nullopt;
        return data_[static_cast<std::size_t>(offset)];
    }
    std::optional<std::uint16_t> u16(std::int64_t offset, bool bigEndian) const {
        return read<std::uint16_t, 2>(offset, bigEndian);
    }
    std::optional<std::uint32_t> u32(std::int64_t offset, bool bigEndian) const {
        return read<std::uint32_t, 4>(offset, bigEndian);
    }
    std::optional<std::uint16_t> u16be(std::int64_t o) const { return u16(o, true); }
    std::optional<std::uint16_t> u16le(std::int64_t o) const { return u16(o, false); }
    std::optional<std::uint32_t> u32be(std::int64_t o) const { return u32(o, true); }
    std::optional<std::uint32_t> u32le(std::int64_t o) const { return u32(o, false); }

    // True when the bytes at offset equal the ASCII text exactly.
    bool matches(std::int64_t offset, std::string_view text) const {
        const auto n = static_cast<std::int64_t>(text.size());
        return contains(offset, n) && std::memcmp(data_.data() + offset, text.data(), text.size()) == 0;
    }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_.data()), data_.size()}; }
    // Index of the first byte equal to value at or after offset, or nullopt.
    std::optional<std::int64_t> find(std::uint8_t value, std::int64_t offset = 0) const {
        if (offset < 0 || offset >= size()) return std::nullopt;
        const void* hit = std::memchr(data_.data() + offset, value, static_cast<std::size_t>(size() - offset));
        if (!hit) return std::nullopt;
        return static_cast<const std::uint8_t*>(hit) - data_.data();
    }
    Bytes copy() const { return Bytes(data_.begin(), data_.end()); }

private:
    template <typename T, int N>
    std::optional<T> read(std::int64_t offset, bool bigEndian) const {
        if (!contains(offset, N)) return std::nullopt;
        const auto* p = data_.data() + offset;
        T v = 0;
        for (int i = 0; i < N; ++i) {
            const int shift = bigEndian ? 8 * (N - 1 - i) : 8 * i;
            v = static_cast<T>(v | (T(p[i]) << shift));
        }
        return v;
    }

    ByteSpan data_;
};

}  // namespace NimbrelEngine
