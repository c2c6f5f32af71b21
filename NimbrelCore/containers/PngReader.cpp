// The strict PNG chunk walker: one part per chunk, every CRC checked, risks from metadata chunks.
#include <algorithm>
#include <array>

#include "ByteCursor.h"
#include "Crc32.h"
#include "Limits.h"
#include "analysis/TextHelpers.h"
#include "analysis/Vocabulary.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

constexpr std::int64_t chunkOverhead = 12;  // length, type and CRC around the data

constexpr std::array<std::string_view, 18> imageTypes = {"IHDR", "IDAT", "PLTE", "IEND", "tRNS", "bKGD",
                                                         "sBIT", "acTL", "fcTL", "fdAT", "pHYs", "hIST",
                                                         "sRGB", "gAMA", "cHRM", "cICP", "mDCV", "cLLI"};

// Text keys that mark a prompt in any letter case; generators' own keys are in the vocabulary.
constexpr std::array<std::string_view, 5> promptKeywords = {"prompt", "workflow", "parameters", "negative prompt",
                                                            "generation parameters"};

// tEXt and zTXt text: each byte is one code point.
std::string latin1Text(const Bytes& bytes) {
    std::size_t high = 0;
    for (const std::uint8_t b : bytes) high += b >> 7;
    if (high == 0) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(bytes.size() + high);
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Whether a valid text chunk's text was inflated: every zTXt, an iTXt with compression flag 1.
bool isCompressed(std::string_view type, ByteView payload) {
    if (type == "zTXt") return true;
    if (type != "iTXt") return false;
    const auto keywordEnd = payload.find(0);
    if (!keywordEnd) refuse("PNG text keyword unterminated");
    return payload.u8(*keywordEnd + 1) == std::uint8_t{1};
}

// What one text chunk says about the others: NovelAI writes its prompt as the Description.
struct TextNotes {
    bool novelAI = false;
    std::vector<std::size_t> descriptions;  // indices in the part list
};

constexpr std::string_view rawProfilePrefix = "raw profile type ";
constexpr std::string_view xmpIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};

// A whole EXIF, XMP, IPTC or Photoshop profile kept in hexadecimal in a text chunk.
void analyseRawProfile(Part& part, std::string_view kind, ByteSpan profile) {
    const ByteView bytes(profile);
    if (kind == "xmp" || bytes.matches(0, xmpIdentifier)) {
        const ByteSpan packet = kind == "xmp" ? profile : profile.subspan(xmpIdentifier.size());
        part.risks.merge(scanText(decodeText(packet)));
        if (!part.copyright) part.copyright = xmpRights(packet);
    } else if (kind == "exif" || kind == "app1") {
        addExifFindings(part, readExif(profile));
    } else {
        part.risks.merge(scanText(decodeText(profile)));  // IPTC datasets and Photoshop resources hold plain text
        if (iptcNamesGenerator(profile)) part.risks.insert(Risk::provenance);
    }
}

// Returns the number of inflated text bytes.
std::int64_t analyseText(Part& part, ByteView payload, std::size_t index, TextNotes& notes) {
    const TextChunk chunk = decodeTextChunk(payload.span(), part.name);
    const std::string text = part.name == "iTXt" ? decodeText(chunk.text) : latin1Text(chunk.text);

    std::string scanned;
    scanned.reserve(chunk.keyword.size() + 1 + text.size());
    scanned.append(chunk.keyword).append(" ").append(text);
    part.risks = scanText(scanned);

    const std::string keyword = lowerCased(chunk.keyword);
    if (std::find(promptKeywords.begin(), promptKeywords.end(), keyword) != promptKeywords.end() ||
        isGeneratorKey(chunk.keyword))
        part.risks.insert(Risk::prompt);
    if (namesGenerator(chunk.keyword, text)) part.risks.insert(Risk::provenance);
    if (chunk.keyword == "Software" && lowerCased(text).starts_with("novelai")) notes.novelAI = true;
    if (chunk.keyword == "Description") notes.descriptions.push_back(index);
    if (keyword == "copyright") part.copyright = rightsText(text);
    else if (keyword.find("xmp") != std::string::npos && !keyword.starts_with(rawProfilePrefix)) part.copyright = xmpRights(chunk.text);
    if (keyword.starts_with(rawProfilePrefix))
        if (const auto profile = rawProfileBytes(text)) analyseRawProfile(part, keyword.substr(rawProfilePrefix.size()), *profile);
    return isCompressed(part.name, payload) ? static_cast<std::int64_t>(chunk.text.size()) : 0;
}

// Role, risks and copyright of one chunk; refuses unknown critical chunks. Returns inflated text bytes.
std::int64_t classify(Part& part, ByteView payload, std::size_t index, TextNotes& notes) {
    const std::string& type = part.name;
    if (type == "iCCP") {
        part.role = Role::color;
        return 0;
    }
    if (std::find(imageTypes.begin(), imageTypes.end(), type) != imageTypes.end()) return 0;
    if (type.empty() || (static_cast<unsigned char>(type.front()) & 0x20) == 0) refuse("PNG unknown critical chunk");

    part.role = Role::metadata;
    if (type == "caBX") {
        part.risks = RiskSet{Risk::provenance};
    } else if (type == "eXIf") {
        addExifFindings(part, readExif(payload.span()));
    } else if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
        return analyseText(part, payload, index, notes);
    } else if (holdsManifestStore(payload.span())) {
        part.risks = RiskSet{Risk::provenance};  // a manifest store in a chunk of another name
    }
    return 0;
}

}  // namespace

std::vector<Part> readPNGParts(ByteSpan bytes) {
    const ByteCursor file(ByteView(bytes), "PNG chunk runs past the file");
    const std::int64_t size = file.size();

    std::vector<Part> parts;
    parts.reserve(static_cast<std::size_t>(std::min(size / chunkOverhead + 1, limits::maxParts + 1)));
    parts.push_back(Part{{0, 8}, "PNG signature", Role::image});

    std::int64_t p = 8;
    bool sawImageData = false;
    std::int64_t inflated = 0;
    TextNotes notes;
    while (true) {
        if (p >= size) refuse("PNG ends before IEND");
        if (static_cast<std::int64_t>(parts.size()) > limits::maxParts) refuse("PNG has too many parts");
        if (size - p < chunkOverhead) refuse("PNG chunk header cut off");

        const std::int64_t length = file.u32beAt(p);
        if (size - p - chunkOverhead < length) refuse("PNG chunk runs past the file");
        Part part{{p, p + chunkOverhead + length}, decodeText(file.sub(p + 4, 4).span())};
        if (p == 8 && part.name != "IHDR") refuse("PNG first chunk is not IHDR");
        if (p == 8 && length != 13) refuse("PNG IHDR not 13 bytes");

        const ByteView checked = file.sub(p + 4, 4 + length);
        if (crc32(checked.span()) != file.u32beAt(p + 8 + length)) refuse("PNG chunk CRC mismatch");

        if (part.name == "IDAT") sawImageData = true;
        inflated += classify(part, file.sub(p + 8, length), parts.size(), notes);
        if (inflated > limits::pngInflatedTextBytes) throw ImageError(ImageError::large);

        const std::int64_t end = part.range.upper;
        const bool last = part.name == "IEND";
        parts.push_back(std::move(part));
        if (last) {
            if (length != 0) refuse("PNG IEND holds data");
            if (end != size) refuse("PNG bytes after IEND");
            if (!sawImageData) refuse("PNG without IDAT");
            if (notes.novelAI)
                for (const std::size_t i : notes.descriptions) parts[i].risks.insert(Risk::prompt);
            return parts;
        }
        p = end;
    }
}

}  // namespace NimbrelEngine
