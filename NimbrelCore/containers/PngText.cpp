// PNG text chunk payloads (tEXt, zTXt, iTXt) and the capped zlib inflation they need.
#include <zlib.h>

#include <algorithm>

#include "ByteView.h"
#include "Limits.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

Bytes inflateZlib(ByteSpan compressed) {
    const auto n = static_cast<std::int64_t>(compressed.size());
    for (std::int64_t capacity = std::clamp(n, limits::inflateMinStart, limits::inflateMaxStart);; capacity *= 2) {
        Bytes out(static_cast<std::size_t>(capacity));
        uLongf produced = static_cast<uLongf>(capacity);
        const int rc = ::uncompress(out.data(), &produced, compressed.data(), static_cast<uLong>(compressed.size()));
        if (rc == Z_OK) {
            out.resize(produced);
            return out;
        }
        if (rc != Z_BUF_ERROR) refuse();
        if (capacity > limits::inflateGrowLimit) throw ImageError(ImageError::large);
    }
}

TextChunk decodeTextChunk(ByteSpan payload, std::string_view type) {
    const ByteView view(payload);
    const auto k = view.find(0);
    if (!k || *k == 0 || *k > limits::pngKeywordBytes) refuse();
    TextChunk chunk{decodeText(view.sub(0, *k)->span()), {}};

    if (type == "tEXt") {
        chunk.text = view.from(*k + 1)->copy();
    } else if (type == "zTXt") {
        if (view.u8(*k + 1) != std::uint8_t{0}) refuse();
        chunk.text = inflateZlib(view.from(*k + 2)->span());
    } else if (type == "iTXt") {
        const auto flag = view.u8(*k + 1);
        const auto method = view.u8(*k + 2);
        if (!flag || !method || *flag > 1 || *method != 0) refuse();
        const auto languageEnd = view.find(0, *k + 3);
        if (!languageEnd) refuse();
        const auto translatedEnd = view.find(0, *languageEnd + 1);
        if (!translatedEnd) refuse();
        const ByteView rest = *view.from(*translatedEnd + 1);
        chunk.text = *flag == 1 ? inflateZlib(rest.span()) : rest.copy();
    } else {
        // Only the three text chunk types carry a keyword and text.
        refuse();
    }
    return chunk;
}

}  // namespace NimbrelEngine
