// Any byte string through the JPEG reader: it returns gap-free parts from SOI to EOI, perhaps
// followed by one non-empty trailing part, or throws ImageError invalid or large, nothing else.
#include <cstdint>
#include <cstdlib>

#include "Refusals.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace NimbrelEngine;
    const ByteSpan file(data, size);
    try {
        const auto parts = readJPEGParts(file);
        std::size_t image = parts.size();
        if (image > 0 && parts.back().name == "Trailing data") {
            const Part& trailer = parts.back();
            if (trailer.role != Role::metadata || trailer.range.size() < 1 || trailer.copyright) std::abort();
            --image;
        }
        if (image < 4 || parts.front().name != "SOI" || parts[image - 1].name != "EOI") std::abort();
        std::int64_t at = 0;
        for (const auto& part : parts) {
            if (part.range.lower != at || part.range.upper < part.range.lower) std::abort();
            if (part.technical && (part.name != "APP0" || part.technical->size() != 18)) std::abort();
            if (part.group && part.name != "APP11 JUMBF") std::abort();
            if (part.role != Role::metadata && (!part.risks.empty() || part.copyright)) std::abort();
            at = part.range.upper;
        }
        if (at != static_cast<std::int64_t>(file.size())) std::abort();
    } catch (const ImageError& e) {
        if (e.member() != ImageError::invalid && e.member() != ImageError::large) std::abort();
        nimbrel::fuzz::noteRefusal(e);
    }
    return 0;
}
