// Checked reads over untrusted file bytes for the container readers: a read that does not fit
// refuses the file, so a reader never dereferences one of ByteView's optionals by hand. ByteView
// itself stays the way to probe ("is there a header here?") without refusing anything.
#pragma once

#include <cstdint>
#include <optional>

#include "ByteView.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// Every structural fault of a walked container refuses the whole file. The reason names the
// check that refused, for tests and the fuzz replay: a short static text, never shown to users,
// who see the same message whatever it is.
[[noreturn]] inline void refuse(const char* reason) { throw ImageError(ImageError::invalid, reason); }

// A position in a view, and reads at it or at any offset of the view. A read that does not fit
// refuses with its own reason when it names one, and with the cursor's otherwise.
class ByteCursor {
public:
    ByteCursor(ByteView view, const char* reason, std::int64_t at = 0) : view_(view), reason_(reason), at_(at) {}

    ByteView view() const { return view_; }
    std::int64_t size() const { return view_.size(); }
    std::int64_t position() const { return at_; }
    // Bytes from the position to the end; negative when the position lies past it.
    std::int64_t left() const { return view_.size() - at_; }
    // Any position may be set; the reads check it.
    void seek(std::int64_t at) { at_ = at; }

    // At the position, moving it past what was read.
    std::uint8_t u8(const char* reason = nullptr) { return advance(u8At(at_, reason), 1); }
    std::uint16_t u16be(const char* reason = nullptr) { return advance(u16beAt(at_, reason), 2); }
    std::uint16_t u16le(const char* reason = nullptr) { return advance(u16leAt(at_, reason), 2); }
    std::uint32_t u32be(const char* reason = nullptr) { return advance(u32beAt(at_, reason), 4); }
    std::uint32_t u32le(const char* reason = nullptr) { return advance(u32leAt(at_, reason), 4); }
    // A big-endian number of 0 to 8 bytes (0 bytes read as 0).
    std::uint64_t uintBE(int bytes, const char* reason = nullptr) {
        if (!view_.contains(at_, bytes)) refuse(reason ? reason : reason_);
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | *view_.u8(at_ + i);
        at_ += bytes;
        return v;
    }
    ByteView bytes(std::int64_t length, const char* reason = nullptr) {
        return advance(sub(at_, length, reason), length);
    }
    // Everything from the position to the end.
    ByteView rest(const char* reason = nullptr) {
        const ByteView tail = from(at_, reason);
        at_ = view_.size();
        return tail;
    }
    void skip(std::int64_t length, const char* reason = nullptr) { bytes(length, reason); }

    // At an offset of the view, leaving the position where it is.
    std::uint8_t u8At(std::int64_t offset, const char* reason = nullptr) const {
        return need(view_.u8(offset), reason);
    }
    std::uint16_t u16beAt(std::int64_t offset, const char* reason = nullptr) const {
        return need(view_.u16be(offset), reason);
    }
    std::uint16_t u16leAt(std::int64_t offset, const char* reason = nullptr) const {
        return need(view_.u16le(offset), reason);
    }
    std::uint32_t u32beAt(std::int64_t offset, const char* reason = nullptr) const {
        return need(view_.u32be(offset), reason);
    }
    std::uint32_t u32leAt(std::int64_t offset, const char* reason = nullptr) const {
        return need(view_.u32le(offset), reason);
    }
    ByteView sub(std::int64_t offset, std::int64_t length, const char* reason = nullptr) const {
        return need(view_.sub(offset, length), reason);
    }
    ByteView from(std::int64_t offset, const char* reason = nullptr) const { return need(view_.from(offset), reason); }

private:
    template <typename T>
    T need(std::optional<T> value, const char* reason) const {
        if (!value) refuse(reason ? reason : reason_);
        return *value;
    }
    template <typename T>
    T advance(T value, std::int64_t length) {
        at_ += length;
        return value;
    }

    ByteView view_;
    const char* reason_;
    std::int64_t at_ = 0;
};

}  // namespace NimbrelEngine
