// The container readers, as the inspection entry and the cleaner see them.
#pragma once

#include <optional>
#include <vector>

#include "NimbrelEngine.h"

namespace NimbrelEngine {

// Every structural fault of a walked container refuses the whole file.
[[noreturn]] inline void refuse() { throw ImageError(ImageError::invalid); }

struct ContainerParts {
    ContainerKind kind;
    std::vector<Part> parts;
};

// Size check, recognition and the reader call; nullopt when the file is no walked container.
std::optional<ContainerParts> readContainer(ByteSpan file);

// One block per part, in file order.
std::vector<Block> makeBlocks(const std::vector<Part>& parts);

std::vector<Part> readPNGParts(ByteSpan file);
std::vector<Part> readJPEGParts(ByteSpan file);
std::vector<Part> readWebPParts(ByteSpan file);

// PNG helpers, exposed for tests.
struct TextChunk {
    std::string keyword;
    Bytes text;
};
TextChunk decodeTextChunk(ByteSpan payload, std::string_view type);
Bytes inflateZlib(ByteSpan compressed);

}  // namespace NimbrelEngine
