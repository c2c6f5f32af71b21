// The containers the engine walks itself, as the inspection entry and the cleaner see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteCursor.h"
#include "ByteView.h"
#include "Fingerprint.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// Added to the name of an EXIF unit whose maker note, of a maker that keeps serial numbers there,
// could not be read.
inline constexpr std::string_view unreadMakerNoteSuffix = " (maker note not read)";

// Adds what readExif found in an EXIF unit to its part: the risks, the copyright unless the part
// has one, and the name's word that its maker note was not read.
inline void addExifFindings(Part& part, ExifFindings found) {
    part.risks.merge(found.risks);
    if (!part.copyright) part.copyright = std::move(found.copyright);
    if (found.unreadMakerNote) part.name += unreadMakerNoteSuffix;
}

// A clean copy as the units it is made of, in order: spans of the input file, or of units the
// cleaner made itself (stand-ins, the copyright notice, fixed-up copies), which it holds.
struct CopyUnits {
    std::vector<ByteSpan> units;
    // A deque, so that making a unit never moves the bytes of those made before.
    std::deque<Bytes> made;

    ByteSpan make(Bytes unit) { return made.emplace_back(std::move(unit)); }
    std::uint64_t bytes() const {
        std::uint64_t total = 0;
        for (const ByteSpan unit : units) total += unit.size();
        return total;
    }
};

// Everything the engine knows about one walked container, in one table entry.
struct ContainerFormat {
    ContainerKind kind;
    std::string_view name;       // the audit record's format
    std::string_view extension;  // the clean copy's, without the dot
    bool (*recognises)(ByteView file);
    std::vector<Part> (*read)(ByteSpan file);
    // One complete unit of the container holding only the text, of at most limits::rightsBytes.
    Bytes (*copyrightUnit)(std::string_view copyright);
    // Makes a clean copy's units agree with each other, replacing each unit it changes with a
    // fixed-up copy; null for a container that needs nothing.
    void (*finishCopy)(CopyUnits& copy);
    // Which parts of a file no clean copy keeps under any policy (empty when none); null when
    // the policies alone decide.
    std::vector<bool> (*alwaysDropped)(const std::vector<Part>& parts, ByteView file);
    // Looks for text hidden in the pixels and adds its risks to the image-data parts that hold
    // it; null for a container whose pixels are not looked at.
    void (*markHiddenText)(std::vector<Part>& parts, ByteSpan file);
    // What replaces the image-data parts once hidden text is erased: one entry per part, nullopt
    // where the part stays as it is, empty where it goes; empty when the pixels hide nothing.
    std::vector<std::optional<Bytes>> (*eraseHiddenText)(const std::vector<Part>& parts, ByteSpan file);
};

// The format whose signature the file starts with, or null.
const ContainerFormat* recogniseContainer(ByteView file);
// The format of a kind; a kind outside the enumeration is a caller's fault (std::logic_error).
const ContainerFormat& containerFormat(ContainerKind kind);

struct ContainerParts {
    const ContainerFormat& format;
    std::vector<Part> parts;
    // The file's fingerprint, when asked for: started before the reader, so the two overlap.
    std::optional<Fingerprint> fingerprint;
};

// Size check, recognition and the reader call; nullopt when the file is no walked container.
enum class Fingerprinting : bool { off, alongside };
// Whether the pixels are searched for hidden text: skipped only for a copy whose image data is
// the searched input's, byte for byte.
enum class PixelSearch : bool { skip, search };
std::optional<ContainerParts> readContainer(ByteSpan file, Fingerprinting fingerprinting = Fingerprinting::off,
                                            PixelSearch pixels = PixelSearch::search);

// Whether a clean copy under `policy` keeps the part: image and colour parts always, metadata
// parts only under `ai` and only when they carry neither provenance nor a prompt.
bool keeps(const Part& part, Policy policy);

// The distinct copyright texts of the parts (canonically equivalent texts counting as one), in
// order of first appearance, joined with " / "; empty when there is none. A notice longer than
// limits::rightsBytes is ImageError large.
std::string copyrightNotice(const std::vector<Part>& parts);

// One block per part, in file order.
std::vector<Block> makeBlocks(const std::vector<Part>& parts);

std::vector<Part> readPNGParts(ByteSpan file);
std::vector<Part> readJPEGParts(ByteSpan file);
std::vector<Part> readWebPParts(ByteSpan file);

// The JPEG part that holds every byte after the primary image's EOI.
inline constexpr std::string_view trailingDataName = "Trailing data";
// The trailing data, and with it the MPF index segments that point into it.
std::vector<bool> jpegUnitsAlwaysDropped(const std::vector<Part>& parts, ByteView file);

// One RIFF chunk of a WebP file: type, little-endian size, payload and a pad byte when the size
// is odd; a type other than four bytes is a caller's fault (std::logic_error).
Bytes webpChunk(std::string_view type, ByteSpan payload);

Bytes pngCopyrightUnit(std::string_view copyright);
Bytes jpegCopyrightUnit(std::string_view copyright);
Bytes webpCopyrightUnit(std::string_view copyright);

// Text hidden in the pixels of PNG and WebP images (see analysis/HiddenText.h).
void markPNGHiddenText(std::vector<Part>& parts, ByteSpan file);
std::vector<std::optional<Bytes>> erasePNGHiddenText(const std::vector<Part>& parts, ByteSpan file);
void markWebPHiddenText(std::vector<Part>& parts, ByteSpan file);
std::vector<std::optional<Bytes>> eraseWebPHiddenText(const std::vector<Part>& parts, ByteSpan file);
// Whether any image-data part carries a risk, which only hidden text gives it.
bool holdsHiddenText(const std::vector<Part>& parts);

// The RIFF size and the VP8X metadata flags of a WebP clean copy.
void finishWebPCopy(CopyUnits& copy);

// PNG helpers, exposed for tests.
struct TextChunk {
    std::string keyword;
    Bytes text;
};
TextChunk decodeTextChunk(ByteSpan payload, std::string_view type);
Bytes inflateZlib(ByteSpan compressed);
// The bytes of a whole profile kept in a text chunk named "Raw profile type NAME" (as ImageMagick
// and exiftool write them): a line with the name, the length in decimal, then the bytes in
// hexadecimal; nullopt when the text is not in that form.
std::optional<Bytes> rawProfileBytes(std::string_view text);

}  // namespace NimbrelEngine
