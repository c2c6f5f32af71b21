// Any byte string through the HEIF cleaner under every policy: it throws ImageError or
// FormatNotKept, or returns a copy that reads back, keeps every image item exactly (by the
// cleaner's own check) and holds nothing the policy removes but the copyright-only Exif item.
#include <cstdint>
#include <cstdlib>

#include "KeepFormat.h"
#include "Refusals.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace NimbrelEngine;
    const ByteSpan file(data, size);
    for (const Policy policy : Policy::allCases) {
        Bytes copy;
        try {
            copy = keepHEIF(file, policy);
        } catch (const ImageError& e) {
            nimbrel::fuzz::noteRefusal(e);
            return 0;
        } catch (const FormatNotKept&) {
            continue;
        }
        try {
            if (heifImagesChanged(file, copy)) std::abort();
            for (const Part& part : readHEIFParts(copy)) {
                if (keeps(part, policy)) continue;
                if (policy != Policy::rights || !part.copyright || !part.risks.empty()) std::abort();
            }
        } catch (const ImageError&) {
            std::abort();  // the cleaner's own copy must read back
        } catch (const FormatNotKept&) {
            std::abort();
        }
    }
    return 0;
}
