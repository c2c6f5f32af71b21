// Any byte string is a possible EXIF payload: the walk, and exiv2 on its maker note, must never
// fail, over-read or run away.
#include <cstddef>
#include <cstdint>

#include "GuardedBytes.h"
#include "Limits.h"
#include "nimbrel/NimbrelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static GuardedBytes guarded;
    const auto found = NimbrelEngine::readExif(guarded.place(data, size));
    if (found.copyright && (found.copyright->empty() ||
                            static_cast<std::int64_t>(found.copyright->size()) > NimbrelEngine::limits::rightsBytes))
        __builtin_trap();
    // The copyright-only unit of any notice found must read back as that notice alone.
    if (found.copyright) {
        const auto again = NimbrelEngine::readExif(NimbrelEngine::copyrightTIFF(*found.copyright));
        if (again.copyright != found.copyright || !again.risks.empty()) __builtin_trap();
    }
    return 0;
}
