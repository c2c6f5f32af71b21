// Any byte string may reach the codec fallback: inspection, cleaning and the thumbnail must end
// in a result or an ImageError, and a clean copy under the full policy must carry no risk.
#include <cstddef>
#include <cstdint>

#include "Refusals.h"
#include "codec/CodecFallback.h"
#include "nimbrel/Thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace NimbrelEngine;
    const ByteSpan file(data, size);
    try {
        const Snapshot s = auditFallback(file);
        for (const Block& b : s.blocks)
            if (b.bytes != -1) __builtin_trap();
    } catch (const ImageError& e) {
        nimbrel::fuzz::noteRefusal(e);
    }
    try {
        const CleanCopy copy = rebuildTIFF(file, size % 2 ? Policy::full : Policy::rights);
        if (copy.report.policy == Policy::full && !copy.report.after.risks().empty()) __builtin_trap();
        if (copy.report.after.bytes != static_cast<std::int64_t>(copy.data.size())) __builtin_trap();
    } catch (const ImageError& e) {
        nimbrel::fuzz::noteRefusal(e);
    }
    if (const auto t = heifThumbnail(file, 64)) {
        if (t->width < 1 || t->height < 1 || t->width > 64 || t->height > 64) __builtin_trap();
        if (t->rgba.size() != static_cast<std::size_t>(t->width * t->height * 4)) __builtin_trap();
    }
    return 0;
}
