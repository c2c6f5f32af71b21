#include "ByteView.h"
#include "codec/CodecFallback.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

std::optional<ContainerParts> readContainer(ByteSpan file) {
    if (static_cast<std::int64_t>(file.size()) > maxFileBytes) throw ImageError(ImageError::large);
    const ContainerFormat* format = recogniseContainer(ByteView(file));
    if (!format) return std::nullopt;
    return ContainerParts{*format, format->read(file)};
}

std::vector<Block> makeBlocks(const std::vector<Part>& parts) {
    std::vector<Block> blocks;
    blocks.reserve(parts.size());
    for (const Part& p : parts) blocks.push_back(makeBlock(p));
    return blocks;
}

Snapshot audit(ByteSpan file) {
    auto container = readContainer(file);
    if (!container) return auditFallback(file);
    return makeSnapshot(file, makeBlocks(container->parts));
}

}  // namespace NimbrelEngine
