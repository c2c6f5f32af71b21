// The boxes and items of a HEIC, HEIF or AVIF file, as the reader, the cleaner and the check of a
// clean copy see them. Everything here is read through ByteView and bounded by Limits.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ByteCursor.h"
#include "ByteView.h"
#include "Limits.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine::heif {

// One box: its whole range in the file and where its body starts (after the size, the type, any
// 64-bit size and a uuid box's user type).
struct Box {
    std::string type;
    ByteRange range;
    std::int64_t body = 0;
    // How the size was written: 0 (to the end of the file), 1 (64-bit) or the 32-bit size itself.
    std::uint32_t sizeField = 0;
    std::string usertype;  // the 16 bytes of a "uuid" box, empty for others

    std::int64_t headerBytes() const { return body - range.lower; }
    ByteRange bodyRange() const { return {body, range.upper}; }
};

// The bytes of a range of the file; a range outside the file refuses it.
inline ByteView bytesOf(ByteView file, ByteRange range) {
    return ByteCursor(file, "HEIF range outside the file").sub(range.lower, range.size());
}

// The boxes inside `range` of the file, in order. A box that does not fit its parent refuses the
// file, as does a size of 0 (to the end) below file level; more than `limit` boxes is ImageError
// large.
std::vector<Box> readBoxes(ByteView file, ByteRange range, std::int64_t limit = limits::maxParts,
                           bool topLevel = false);

// One extent of an item's data, as an absolute range of the file (an extent inside "idat" too).
struct Extent {
    ByteRange range;
};

struct Item {
    std::uint32_t id = 0;
    std::string type;  // "hvc1", "av01", "grid", "Exif", "mime", ...
    std::string name;
    std::string contentType;  // "mime" items
    std::string encoding;     // "mime" items, empty when the data is not encoded
    std::string uriType;      // "uri " items
    bool hidden = false;
    ByteRange infe;  // the item's "infe" box

    bool located = false;  // has an "iloc" entry
    int method = 0;        // 0: file offsets, 1: inside "idat"
    ByteRange ilocEntry;   // for reasons only
    std::vector<Extent> extents;

    // What the analysers found; shared by every extent of the item.
    Role role = Role::image;
    RiskSet risks;
    std::optional<std::string> copyright;

    bool metadata() const { return role == Role::metadata; }
    // The name its parts carry: the item type, and a MIME item's content type.
    std::string partName() const;
};

struct Reference {
    std::string type;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
    ByteRange box;
};

struct Association {
    bool essential = false;
    std::uint16_t index = 0;  // into ipco, from 1; 0 names no property
};

// One "ipma" entry: the properties of one item, in order.
struct ItemProperties {
    std::uint32_t item = 0;
    std::vector<Association> associations;
    ByteRange entry;  // its bytes inside the ipma box
};

struct PropertyMap {
    Box box;
    int version = 0;
    std::uint32_t flags = 0;
    std::vector<ItemProperties> entries;
};

// Everything of "meta" the cleaner reads or rewrites.
struct Meta {
    Box box;
    std::vector<Box> children;
    std::optional<std::uint32_t> primary;
    int pitmVersion = 0;
    // iinf
    std::optional<std::size_t> iinf;  // index into children
    int iinfVersion = 0;
    std::uint32_t iinfFlags = 0;
    // iloc
    std::optional<std::size_t> iloc;
    int ilocVersion = 0;
    std::uint32_t ilocFlags = 0;
    // iref
    std::optional<std::size_t> iref;
    int irefVersion = 0;
    std::uint32_t irefFlags = 0;
    std::vector<Reference> references;
    // iprp: its children, ipco's property boxes and the ipma boxes
    std::optional<std::size_t> iprp;
    std::vector<Box> iprpChildren;
    std::vector<Box> properties;
    std::vector<PropertyMap> maps;  // parallel to the ipma children of iprp, in order
    // idat
    std::optional<std::size_t> idat;
};

struct File {
    ByteView bytes;
    std::vector<Box> top;
    std::optional<std::size_t> meta;  // index into top
    Meta m;
    std::vector<Item> items;                     // in iinf order
    std::map<std::uint32_t, std::size_t> index;  // item id → position in items

    const Item* item(std::uint32_t id) const;
};

// Walks the whole file: a structural fault refuses it (ImageError invalid), a structure beyond the
// caps is ImageError large, and a sound layout the cleaner does not handle is FormatNotKept.
File readFile(ByteSpan bytes);

// The part of a top-level box other than "meta": ftyp, mdat, moov and the other boxes that
// describe images are image parts, every other box is metadata (C2PA's manifest store among them).
Part boxPart(ByteView file, const Box& box);

// The metadata boxes of an image sequence's "moov": its own and its tracks' "meta" and "udta".
std::vector<Box> movieMetadata(ByteView file, const Box& moov);
bool isMovieMetadata(const Box& box);
// The metadata part of one of them.
Part movieMetadataPart(ByteView file, const Box& box);

// The C2PA manifest store's user type, as a "uuid" box carries it.
bool isManifestStoreUuid(const Box& box);

}  // namespace NimbrelEngine::heif
