// Any byte string may reach the TIFF cleaner that keeps the format: under every policy it ends in
// a copy, an ImageError or a refusal to keep the format, and a copy is a TIFF of the same kind
// and byte order, no larger than the engine accepts, that the pixel comparison can read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KeepFormat.h"
#include "Refusals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace NimbrelEngine;
    const ByteSpan file(data, size);
    for (const Policy policy : Policy::allCases) {
        try {
            const Bytes copy = keepTIFF(file, policy);
            if (copy.size() < 8 || size < 4 || std::memcmp(copy.data(), data, 4) != 0) __builtin_trap();
            if (static_cast<std::int64_t>(copy.size()) > maxFileBytes) __builtin_trap();
            static_cast<void>(pixelsDiffer(file, copy));
        } catch (const ImageError& e) {
            nimbrel::fuzz::noteRefusal(e);
        } catch (const FormatNotKept&) {
        }
    }
    return 0;
}
