// Any byte string through the PNG reader: it returns gap-free parts or throws ImageError, nothing else.
// The input is read twice: as given, and with every chunk CRC repaired, so that mutations reach the
// text chunk decoding and inflation behind the checksum.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "ByteView.h"
#include "Refusals.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

using namespace NimbrelEngine;

void check(ByteSpan file) {
    try {
        const auto parts = readPNGParts(file);
        if (parts.empty() || parts.front().name != "PNG signature" || parts.back().name != "IEND") std::abort();
        std::int64_t at = 0;
        for (const auto& part : parts) {
            if (part.range.lower != at || part.range.upper < part.range.lower) std::abort();
            if (part.technical || part.group) std::abort();
            if (part.role != Role::metadata && (!part.risks.empty() || part.copyright)) std::abort();
            at = part.range.upper;
        }
        if (at != static_cast<std::int64_t>(file.size())) std::abort();
    } catch (const ImageError& e) {
        if (e.member() != ImageError::invalid && e.member() != ImageError::large) std::abort();
        nimbrel::fuzz::noteRefusal(e);
    }
}

// A copy whose chunks (as far as their lengths fit) carry correct CRCs; false when nothing changed.
bool repairCRCs(ByteSpan file, Bytes& out) {
    out.assign(file.begin(), file.end());
    const ByteView view(file);
    bool changed = false;
    for (std::int64_t p = 8;;) {
        const auto length = view.u32be(p);
        if (!length) break;
        const auto body = view.sub(p + 4, 4 + std::int64_t{*length});
        const auto stored = view.u32be(p + 8 + std::int64_t{*length});
        if (!body || !stored) break;
        const auto crc = static_cast<std::uint32_t>(::crc32_z(0, body->span().data(), body->span().size()));
        if (crc != *stored) {
            changed = true;
            const auto at = static_cast<std::size_t>(p + 8 + std::int64_t{*length});
            for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
        p += 12 + std::int64_t{*length};
    }
    return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan file(data, size);
    check(file);
    Bytes repaired;
    if (repairCRCs(file, repaired)) check(repaired);
    return 0;
}
