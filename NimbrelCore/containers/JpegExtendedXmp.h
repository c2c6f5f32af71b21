// Extended XMP: one packet split over several APP1 segments, read piece by piece and merged
// once the whole file has been walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// One piece of an extended XMP packet.
struct ExtendedPacket {
    std::string id;  // 32 upper-case hexadecimal digits
    std::int64_t total = 0;
    std::int64_t offset = 0;
    ByteSpan bytes;  // views the payload the piece was read from; never empty
};

struct ExtendedPiece {
    std::size_t part;  // index in the part list
    ExtendedPacket packet;
};

// A main XMP packet that announces an extension ("HasExtendedXMP").
struct MainXMPPacket {
    std::size_t part;  // index in the part list
    ByteSpan payload;  // matched against piece identifiers without regard to ASCII case
};

// The piece in an APP1 payload that starts with the extension identifier; invalid or large.
ExtendedPacket readExtendedXMPPacket(ByteSpan payload);

// Reassembles every packet and spreads its risks and rights over its parts; invalid when the
// pieces of one packet do not tile it exactly.
void mergeExtendedXMP(const std::vector<ExtendedPiece>& pieces, const std::vector<MainXMPPacket>& mains,
                      std::vector<Part>& parts);

}  // namespace NimbrelEngine
