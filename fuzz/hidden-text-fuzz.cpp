// Any byte string through the search for text hidden in PNG and WebP pixels and, when some is
// found, through its erasure: the file is refused with an ImageError or read; a copy made from it
// hides nothing (the cleaner decodes its own image data again and throws std::logic_error if it
// does) and audits to its own after-snapshot. PNG chunk CRCs are repaired first, so that
// mutations reach the image data behind the checksums.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "ByteView.h"
#include "Refusals.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

using namespace NimbrelEngine;

void repairPNGCRCs(Bytes& file) {
    if (file.size() < 8 || file[0] != 0x89 || file[1] != 'P') return;
    for (std::size_t p = 8;;) {
        const auto length = ByteView(file).u32be(static_cast<std::int64_t>(p));
        if (!length || file.size() - p < 12 || file.size() - p - 12 < *length) return;
        const auto crc = static_cast<std::uint32_t>(::crc32_z(0, file.data() + p + 4, 4 + std::size_t{*length}));
        for (std::size_t i = 0; i < 4; ++i) file[p + 8 + *length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        p += 12 + std::size_t{*length};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes file(data, data + size);
    repairPNGCRCs(file);
    try {
        const auto container = readContainer(file);
        if (!container || !holdsHiddenText(container->parts)) return 0;
        const CleanCopy copy = clean(file, Policy::full);
        if (copy.report.copyMethod != CopyMethod::rewrittenImage) std::abort();
        if (!copy.report.after.risks().empty()) std::abort();
        if (!(audit(copy.data) == copy.report.after)) std::abort();
    } catch (const ImageError& e) {
        nimbrel::fuzz::noteRefusal(e);
    }
    return 0;
}
