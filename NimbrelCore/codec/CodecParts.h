// Internal seams between the codec's library-specific files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/ImageCodec.h"

struct tiff;

namespace NimbrelEngine::codec {

std::unique_ptr<ImageSource> openTIFF(ByteSpan file);
std::unique_ptr<ImageSource> openHEIF(ByteSpan file);

// Refuse with ImageError large, before libtiff or libheif parses anything, a file whose
// structure would have them (and exiv2) copy and scan far more than the file holds: too many
// pages, directory entries, items or extents, or values and items shared by many references.
// The TIFF check returns the offsets of the pages it walked, in order.
std::vector<std::uint64_t> checkTIFFDirectories(ByteSpan file);
void checkHEIFItems(ByteSpan file);
// True when the TIFF directory at `offset` lists `tag`, read from the bytes themselves.
bool listsTag(ByteSpan file, std::uint64_t offset, std::uint16_t tag);

// Sets exiv2's process-wide state (a silent log, the XMP toolkit) once; call before any exiv2 use.
void prepareExiv2();

// Held around every exiv2 decode. exiv2 adds each unknown XMP namespace it meets to a table of
// its own that only it frees; nothing here uses that XMP, so the last decode to finish while no
// other runs empties the table again.
class Exiv2Decode {
public:
    Exiv2Decode();
    ~Exiv2Decode();
    Exiv2Decode(const Exiv2Decode&) = delete;
    Exiv2Decode& operator=(const Exiv2Decode&) = delete;
};

// The metadata of the current page of a Big TIFF, read through libtiff: its main, EXIF, GPS
// and interoperability directories as one classic TIFF structure (empty when they cannot be laid
// out), and a group for each part that could not be read.
struct BigTIFFMetadata {
    Bytes structure;
    std::map<std::string, MetadataGroup> unread;
};
// Leaves a sub-directory current: the caller selects its page again.
BigTIFFMetadata readBigTIFFMetadata(struct tiff* tif);

// A group for metadata that is there but could not be read: any risk may hide in it. Its key is
// the group's own key with this suffix.
inline constexpr std::string_view notRead = " (not read)";
MetadataGroup unreadGroup(std::string what);

// The profile when its colour space is that of the samples (grey or RGB), else empty.
Bytes profileForSamples(ByteSpan profile, bool grey);

}  // namespace NimbrelEngine::codec
