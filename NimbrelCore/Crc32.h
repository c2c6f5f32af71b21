// CRC-32 as PNG and zlib define it. libdeflate computes it with carry-less multiplication where
// the processor has it, several times faster than zlib's portable crc32 on chunk-sized runs.
#pragma once

#include <libdeflate.h>

#include <cstdint>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

inline std::uint32_t crc32(ByteSpan bytes) { return libdeflate_crc32(0, bytes.data(), bytes.size()); }

}  // namespace NimbrelEngine
