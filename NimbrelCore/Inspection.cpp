/*
 * Recognises a file's container, lists its parts and turns them into the blocks of an audit
 * snapshot. readContainer does the reading for audit() and readParts(), and also for the cleaner,
 * which reads both its input and its copy through it. A file no container format recognises gives
 * nullopt, which audit() answers with the codec fallback.
 */
#include <algorithm>

#include "ByteView.h"
#include "codec/CodecFallback.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

std::optional<ContainerParts> readContainer(ByteSpan file, Fingerprinting fingerprinting, PixelSearch pixels) {
    if (static_cast<std::int64_t>(file.size()) > maxFileBytes) throw ImageError(ImageError::large);
    const ContainerFormat* format = recogniseContainer(ByteView(file));
    if (!format) return std::nullopt;
    std::optional<Fingerprint> fingerprint;
    // Started before the parts are read, so that a large file is digested while the reader works.
    if (fingerprinting == Fingerprinting::alongside) fingerprint.emplace(file);
    std::vector<Part> parts = format->read(file);
    if (format->markHiddenText && pixels == PixelSearch::search) format->markHiddenText(parts, file);
    return ContainerParts{*format, std::move(parts), std::move(fingerprint)};
}

// Risks on an image part stand for hidden text, so after PixelSearch::skip the answer covers only
// what the reader itself marked.
bool holdsHiddenText(const std::vector<Part>& parts) {
    return std::ranges::any_of(parts, [](const Part& p) { return p.role == Role::image && !p.risks.empty(); });
}

// Gives one block for each part, in file reading order, whatever its role.
std::vector<Block> makeBlocks(const std::vector<Part>& parts) {
    std::vector<Block> blocks;
    blocks.reserve(parts.size());
    for (const Part& p : parts) blocks.push_back(makeBlock(p));
    return blocks;
}

Snapshot audit(ByteSpan file, std::stop_token stop) {
    throwIfStopped(stop);
    auto container = readContainer(file, Fingerprinting::alongside);
    if (!container) return auditFallback(file, std::move(stop));
    return container->fingerprint->snapshot(makeBlocks(container->parts));
}

std::optional<std::vector<Part>> readParts(ByteSpan file) {
    auto container = readContainer(file);
    if (!container) return std::nullopt;
    return std::move(container->parts);
}

}  // namespace NimbrelEngine
