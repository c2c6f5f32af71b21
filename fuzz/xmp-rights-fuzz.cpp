// Any byte string is a possible XMP packet: rights extraction must never fail or over-read.
#include <cstddef>
#include <cstdint>

#include "Limits.h"
#include "nimbrel/NimbrelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto rights = NimbrelEngine::xmpRights({data, size});
    if (rights && (rights->empty() || static_cast<std::int64_t>(rights->size()) > NimbrelEngine::limits::rightsBytes))
        __builtin_trap();
    return 0;
}
