// Any byte string through the WebP reader: it returns gap-free parts or throws ImageError, nothing else.
#include <cstdint>
#include <cstdlib>

#include "Refusals.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const NimbrelEngine::ByteSpan file(data, size);
    try {
        const auto parts = NimbrelEngine::readWebPParts(file);
        std::int64_t at = 0;
        for (const auto& part : parts) {
            if (part.range.lower != at || part.range.upper < part.range.lower) std::abort();
            at = part.range.upper;
        }
        if (at != static_cast<std::int64_t>(size)) std::abort();
    } catch (const NimbrelEngine::ImageError& e) {
        nimbrel::fuzz::noteRefusal(e);
    }
    return 0;
}
