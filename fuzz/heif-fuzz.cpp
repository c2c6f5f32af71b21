// Any byte string through the HEIF reader: it returns parts in file order, each inside the file, or
// throws ImageError (or FormatNotKept for a sound layout the cleaner leaves alone), nothing else.
#include <cstdint>
#include <cstdlib>

#include "KeepFormat.h"
#include "Refusals.h"
#include "nimbrel/NimbrelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace NimbrelEngine;
    const ByteSpan file(data, size);
    try {
        std::int64_t last = 0;
        for (const Part& part : readHEIFParts(file)) {
            if (part.range.lower < last || part.range.upper < part.range.lower) std::abort();
            if (part.range.upper > static_cast<std::int64_t>(size)) std::abort();
            last = part.range.lower;
        }
    } catch (const ImageError& e) {
        nimbrel::fuzz::noteRefusal(e);
    } catch (const FormatNotKept&) {
    }
    return 0;
}
