// Strict walker of the WebP RIFF container: one part per top-level chunk, gap-free from offset 0.
#include <array>
#include <string_view>
#include <utility>

#include "ByteCursor.h"
#include "Limits.h"
#include "analysis/Vocabulary.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

constexpr std::int64_t riffHeaderBytes = 12;
constexpr std::int64_t chunkHeaderBytes = 8;
constexpr std::int64_t vp8xPayloadBytes = 10;
constexpr std::int64_t frameHeaderBytes = 16;

// Chunks that a file without "VP8X" must not contain.
constexpr std::array<std::string_view, 4> extendedOnly{"EXIF", "ICCP", "XMP ", "ANMF"};

// The sum is made in 64 bits so the largest size cannot wrap: 5 gives 6, 6 stays 6, and 0xFFFFFFFF
// gives 4294967296 rather than 0.
std::int64_t padded(std::uint32_t size) { return std::int64_t{size} + (size & 1u); }

// An "ANMF" payload: the frame header, then only "ALPH"/"VP8 "/"VP8L" sub-chunks, at least one bitstream.
void validateFrame(ByteView payload) {
    if (payload.size() < frameHeaderBytes) refuse("WebP frame header cut off");
    const ByteCursor frame(payload, "WebP frame chunk header cut off");
    bool frameImage = false;
    std::int64_t q = frameHeaderBytes;
    while (q < payload.size()) {
        // Subtracting from the size keeps the test free of overflow; q never exceeds the payload
        // size, because the check on body below bounds every step.
        if (payload.size() - q < chunkHeaderBytes) refuse("WebP frame chunk header cut off");
        const bool alpha = payload.matches(q, "ALPH");
        if (!alpha && !payload.matches(q, "VP8 ") && !payload.matches(q, "VP8L"))
            refuse("WebP frame holds another chunk");
        const std::int64_t body = padded(frame.u32leAt(q + 4));
        // The pad byte has to lie inside the frame too: a sub-chunk of size 5 needs 6 bytes after
        // its header.
        if (payload.size() - q - chunkHeaderBytes < body) refuse("WebP frame chunk runs past its frame");
        if (!alpha) frameImage = true;
        // Moves on by at least 8 bytes even for an empty sub-chunk, so the loop always ends.
        q += chunkHeaderBytes + body;
    }
    if (!frameImage) refuse("WebP frame without a bitstream");
}

// Fills in what a metadata chunk reveals, choosing the reader by FourCC. Chunks named EXIF or XMP
// go to their own reader alone; only the remaining names are searched for a manifest store.
void analyseMetadata(Part& part, ByteView type, ByteView payload) {
    if (type.matches(0, "C2PA")) {
        part.risks.insert(Risk::provenance);
    } else if (type.matches(0, "EXIF")) {
        addExifFindings(part, readExif(payload.span()));
    } else if (type.matches(0, "XMP ")) {
        part.risks = scanText(decodeText(payload.span()));
        part.copyright = xmpRights(payload.span());
    } else if (holdsManifestStore(payload.span())) {
        part.risks.insert(Risk::provenance);  // a manifest store in a chunk of another name
    }
}

}  // namespace

std::vector<Part> readWebPParts(ByteSpan bytes) {
    const ByteCursor file(ByteView(bytes), "WebP chunk header cut off");
    const std::int64_t length = file.size();
    // Callers have matched "RIFF" and "WEBP"; a shorter buffer cannot even hold the header part.
    if (length < riffHeaderBytes) refuse("WebP RIFF header cut off");
    // The RIFF size leaves out its own first 8 bytes, so a 100-byte file must state 92. Bytes
    // appended after the container therefore fail here.
    if (std::int64_t{file.u32leAt(4)} != length - 8) refuse("WebP RIFF size is not the file's");

    std::vector<Part> parts;
    // The header becomes a part of its own, which keeps the parts gap-free from offset 0 and gives
    // finishWebPCopy the first unit it patches.
    parts.push_back(Part{{0, riffHeaderBytes}, "RIFF WEBP", Role::image, {}, {}, {}, {}});
    bool extended = false;
    bool imageData = false;
    bool extendedOnlySeen = false;

    std::int64_t p = riffHeaderBytes;
    while (p < length) {
        // Tested before a chunk is added and with the header part counted, so up to maxParts
        // chunks pass beside the header.
        if (static_cast<std::int64_t>(parts.size()) > limits::maxParts) refuse("WebP has too many parts");
        if (length - p < chunkHeaderBytes) refuse("WebP chunk header cut off");
        const ByteView type = file.sub(p, 4);
        const std::uint32_t size = file.u32leAt(p + 4);
        const std::int64_t body = padded(size);
        if (length - p - chunkHeaderBytes < body) refuse("WebP chunk runs past the file");

        // The range covers header, payload and pad byte, while the payload below stops before the
        // pad. A chunk at offset 12 with size 5 has the range [12, 26) and a payload of 5 bytes
        // from offset 20.
        Part part{{p, p + chunkHeaderBytes + body}, decodeText(type.span()), Role::image, {}, {}, {}, {}};
        const ByteView payload = file.sub(p + chunkHeaderBytes, size);

        if (type.matches(0, "VP8X")) {
            // Demanding offset 12 also rules out a second VP8X.
            if (p != riffHeaderBytes) refuse("WebP VP8X is not the first chunk");
            if (size != vp8xPayloadBytes) refuse("WebP VP8X of the wrong size");
            extended = true;
        } else if (type.matches(0, "VP8 ") || type.matches(0, "VP8L")) {
            imageData = true;
        } else if (type.matches(0, "ANMF")) {
            validateFrame(payload);
            imageData = true;
        } else if (type.matches(0, "ANIM") || type.matches(0, "ALPH")) {
            // Structure only: these keep role image and are not looked into.
        } else if (type.matches(0, "ICCP")) {
            part.role = Role::color;
        } else {
            // Chunks of unknown name land here as well as C2PA, EXIF and XMP, so they count as
            // metadata and not as image.
            part.role = Role::metadata;
            analyseMetadata(part, type, payload);
        }
        for (std::string_view name : extendedOnly)
            if (type.matches(0, name)) extendedOnlySeen = true;

        // Taken before the move below; the next chunk starts exactly where this part ends.
        p = part.range.upper;
        parts.push_back(std::move(part));
    }

    // These two rules concern the whole file, so they are judged once every chunk has been seen.
    // An animation passes the first through its ANMF frames.
    if (!imageData) refuse("WebP without image data");
    if (!extended && extendedOnlySeen) refuse("WebP extended chunk without VP8X");
    return parts;
}

}  // namespace NimbrelEngine
