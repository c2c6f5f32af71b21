#include "ByteView.h"
#include "codec/CodecFallback.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

std::optional<ContainerKind> recognise(ByteView file) {
    static constexpr std::string_view pngSignature{"\x89PNG\r\n\x1a\n", 8};
    if (file.matches(0, pngSignature)) return ContainerKind::png;
    if (file.matches(0, "\xFF\xD8")) return ContainerKind::jpeg;
    if (file.size() >= 12 && file.matches(0, "RIFF") && file.matches(8, "WEBP")) return ContainerKind::webp;
    return std::nullopt;
}

}  // namespace

std::optional<ContainerParts> readContainer(ByteSpan file) {
    if (static_cast<std::int64_t>(file.size()) > maxFileBytes) throw ImageError(ImageError::large);
    const auto kind = recognise(ByteView(file));
    if (!kind) return std::nullopt;
    switch (*kind) {
        case ContainerKind::png: return ContainerParts{*kind, readPNGParts(file)};
        case ContainerKind::jpeg: return ContainerParts{*kind, readJPEGParts(file)};
        case ContainerKind::webp: return ContainerParts{*kind, readWebPParts(file)};
    }
    return std::nullopt;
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
