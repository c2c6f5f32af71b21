// Cleaning either refuses the input with an ImageError or returns a copy that audits to exactly
// its own after-snapshot; under the full policy that snapshot lists no risk.
#include <cstdint>
#include <cstdlib>

#include "Refusals.h"
#include "nimbrel/NimbrelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace NimbrelEngine;
    const ByteSpan file(data, size);
    // The first byte picks the policy, so every policy sees every shape of file.
    const Policy policy = Policy::allCases[size ? data[0] % 3 : 0];
    try {
        const CleanCopy copy = clean(file, policy);
        if (!(audit(copy.data) == copy.report.after)) std::abort();
        if (!(copy.report.before == audit(file))) std::abort();
        if (policy == Policy::full && !copy.report.after.risks().empty()) std::abort();
        // A JPEG copy is one image: nothing follows its EOI.
        if (copy.report.format == "JPEG" && (copy.data.size() < 2 || copy.data.back() != 0xD9)) std::abort();
    } catch (const ImageError& e) {
        nimbrel::fuzz::noteRefusal(e);
    }
    return 0;
}
