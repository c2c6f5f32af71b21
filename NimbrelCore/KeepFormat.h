// Cleaning TIFF, HEIC, HEIF and AVIF files in their own container: the pieces clean() puts
// together when asked to keep the format.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteView.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// A file whose structure is sound but which cannot be cleaned in its own container (a layout the
// cleaner does not handle, or a copy that would not keep every image exactly). clean() rebuilds
// such a file as a TIFF and puts what() in the audit record's method, so it is written for users:
// lower case, no full stop, for example "its Exif item shares bytes with an image".
class FormatNotKept : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- HEIC, HEIF and AVIF (ISO base media boxes) ---------------------------------------------

// True when the file starts with an "ftyp" box whose major or a compatible brand is a HEIF one.
bool recognisesHEIF(ByteView file);
// The file's units, in file order: each top-level box and box of "meta", and each item's data
// extent, with roles and risks from the analysers. A structural fault refuses the file
// (ImageError invalid); a structure beyond the caps in Limits.h is ImageError large.
std::vector<Part> readHEIFParts(ByteSpan file);
// The file cleaned under `policy` in its own container: the metadata items and boxes the policy
// removes are left out with their bytes, every iloc offset that moves is rewritten, and every
// image item with its properties and references is kept byte for byte; under `rights` the
// copyright texts of the file are kept as one minimal Exif item. Throws ImageError for a faulty
// file and FormatNotKept for a sound one it cannot keep.
Bytes keepHEIF(ByteSpan file, Policy policy);
// Why `copy` does not keep every image item of `file` exactly (its coded bytes, properties and
// references, and the primary item), or nullopt when it does.
std::optional<std::string> heifImagesChanged(ByteSpan file, ByteSpan copy);

// --- TIFF and BigTIFF (in the codec module) --------------------------------------------------

// True for the classic and Big TIFF signatures, either byte order.
bool recognisesTIFF(ByteView file);
// Every page rewritten with its compressed strips or tiles copied as they are and only the tags
// that describe the image; under `rights` the first page keeps the copyright as the rebuilt TIFF
// does. Throws ImageError for a faulty file and FormatNotKept for a sound one it cannot keep.
Bytes keepTIFF(ByteSpan file, Policy policy);

// --- Both ------------------------------------------------------------------------------------

// Why the primary image of `copy` (a TIFF's first page, a HEIF file's primary item) does not
// decode to exactly the pixels of `original`'s, or nullopt when it does.
std::optional<std::string> pixelsDiffer(ByteSpan original, ByteSpan copy);

}  // namespace NimbrelEngine
