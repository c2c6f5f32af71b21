// Chooses the library for a file and holds the codec's shared rules.
#include "ByteView.h"
#include "KeepFormat.h"
#include "Limits.h"
#include "codec/CodecParts.h"

namespace NimbrelEngine::codec {

std::unique_ptr<ImageSource> openSource(ByteSpan file) {
    const ByteView view(file);
    if (recognisesTIFF(view)) return openTIFF(file);
    if (view.matches(4, "ftyp")) return openHEIF(file);
    return nullptr;
}

bool withinPixelLimit(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    if (!width || !height || *width < 1 || *height < 1) return false;
    return *height <= limits::fallbackPixels / *width;
}

MetadataGroup unreadGroup(std::string what) {
    MetadataGroup g;
    g.entries.emplace_back(std::move(what), "not read");
    g.assumed = RiskSet{Risk::provenance, Risk::prompt, Risk::gps, Risk::serial};
    return g;
}

Bytes profileForSamples(ByteSpan profile, bool grey) {
    // An ICC header is 128 bytes; bytes 16 to 19 name the data colour space.
    const ByteView view(profile);
    if (view.size() < 128 || !view.matches(16, grey ? "GRAY" : "RGB ")) return {};
    return view.copy();
}

}  // namespace NimbrelEngine::codec
