// Every cap against hostile input, in one place.
#pragma once

#include <cstdint>

namespace NimbrelEngine::limits {

// A reader refuses a file when more than this many parts are listed and another unit is due.
inline constexpr std::int64_t maxParts = 199'999;
// Rights texts (and the joined copyright-only text) are at most this many UTF-8 bytes.
inline constexpr std::int64_t rightsBytes = 4096;
// XMP packets larger than this are not parsed for rights.
inline constexpr std::int64_t xmpPacketBytes = 4'194'304;
// The EXIF walker reads at most this many distinct directories.
inline constexpr int exifDirectories = 64;
// Only this many leading bytes of an EXIF Software, DocumentName or XPTitle value are matched
// against generator names; a tool's name comes first.
inline constexpr std::int64_t toolNameBytes = 1024;
// EXIF text values longer than this are not scanned.
inline constexpr std::int64_t exifTextBytes = 4'194'304;
// UTF-16 and JIS EXIF text is decoded and scanned this many code units (JIS: bytes) at a time,
// however long the run of values sharing its bytes, which bounds the memory a decoding takes.
inline constexpr std::int64_t exifTextWindow = 1'048'576;
// exiv2 decodes a maker note only inside this many leading bytes of an EXIF structure (a JPEG APP1 holds fewer).
inline constexpr std::int64_t makerNoteExifBytes = 65'536;
// Maker-note serial number values longer than this are not read.
inline constexpr std::int64_t makerNoteValueBytes = 256;
// Only this many entries of a FLIR FFF record directory are looked at (cameras write a dozen or so).
inline constexpr std::int64_t flirRecordEntries = 1024;
// First inflate capacity is the compressed size clamped to [inflateMinStart, inflateMaxStart].
inline constexpr std::int64_t inflateMinStart = 1024;
inline constexpr std::int64_t inflateMaxStart = 1'048'576;
// Inflation doubles its capacity only while the capacity just tried is at most this.
inline constexpr std::int64_t inflateGrowLimit = 4'194'304;
// PNG text chunk keywords are 1 to 79 bytes.
inline constexpr std::int64_t pngKeywordBytes = 79;
// All compressed PNG text of one file inflates to at most this many bytes (bounds work, not just memory).
inline constexpr std::int64_t pngInflatedTextBytes = 33'554'432;
// A JPEG extended XMP packet declares at most this total length.
inline constexpr std::int64_t extendedXMPBytes = 8'388'608;
// The codec fallback cleans images of at most this many pixels.
inline constexpr std::int64_t fallbackPixels = 42'000'000;
// The codec fallback opens containers of at most this many images (pages, top-level items).
inline constexpr std::int64_t fallbackImages = 10'000;
// A TIFF's directories (every page and the EXIF, GPS, interoperability and sub-image directories
// each page points to) hold at most this many entries in all, counted once per page that reaches
// them; libtiff and exiv2 read every one.
inline constexpr std::int64_t fallbackDirectoryEntries = 1'000'000;
// A HEIF-family file lists at most this many items (images, tiles, metadata), references and
// extents; libheif builds a record for each before anything else is looked at.
inline constexpr std::int64_t heifItems = 4'000;
// The cleaner's walk of a HEIF-family file reads at most this many extents in all, this many for
// one item, this many referenced item ids (each reference box counting one more), this many
// properties and this many property associations.
inline constexpr std::int64_t heifExtents = 16'000;
inline constexpr std::int64_t heifExtentsPerItem = 4'000;
inline constexpr std::int64_t heifReferences = 16'000;
inline constexpr std::int64_t heifProperties = 4'000;
inline constexpr std::int64_t heifAssociations = 64'000;
// Item extents of a HEIF-family file may share bytes; all of them together cover at most the file
// plus this many bytes, which bounds reading and comparing every item's data.
inline constexpr std::int64_t heifSharedExtentBytes = 67'108'864;
// A HEIF-family file holds at most this many top-level images: libheif finds each image by
// walking a fresh copy of the list of all of them, so the time grows with the square.
inline constexpr std::int64_t heifImages = 1'000;
// libtiff, libheif and exiv2 copy a metadata value once for every tag, page or image that refers
// to it. Distinct values fit in the file itself; references to shared values may add at most this
// many bytes before the file is refused, which bounds memory.
inline constexpr std::int64_t fallbackSharedMetadataBytes = 67'108'864;
// The codec fallback decodes and scans at most this many bytes of metadata text per file (tag
// values of text and byte types, Exif and XMP items), each reference counted; a file that holds
// more is refused before any is read, which bounds scanning time. Real files hold kilobytes.
inline constexpr std::int64_t fallbackScannedBytes = 33'554'432;
// Text hidden in the low bits of the pixels is read only when it is at most this many bytes long
// (compressed or not, and once inflated); a longer one is still found and erased, not read.
inline constexpr std::int64_t hiddenTextBytes = 1'048'576;
// Pixels are checked for hidden text only in images whose rows are at most this many bytes
// decoded; a wider image is refused, since its first rows could hold it.
inline constexpr std::int64_t hiddenTextRowBytes = 33'554'432;
// A clean copy rewrites image data that held hidden text, and looks into interlaced PNGs (whose
// first rows lie in every pass), only for images of at most this many pixels; larger are refused.
inline constexpr std::int64_t hiddenTextPixels = 67'108'864;
// libtiff allocates no single buffer (strip, tile, tag array) larger than this.
inline constexpr std::int64_t tiffAllocBytes = 268'435'456;

}  // namespace NimbrelEngine::limits
