// The boxes, items, references and properties of a HEIF-family file, walked strictly: every box
// must fit its parent, every table its box, every extent the file.
#include <algorithm>
#include <map>
#include <set>

#include "KeepFormat.h"
#include "Limits.h"
#include "analysis/Vocabulary.h"
#include "containers/Containers.h"
#include "containers/Heif.h"

namespace NimbrelEngine::heif {

namespace {

constexpr std::uint8_t manifestStoreUuid[16] = {0xd8, 0xfe, 0xc3, 0xd6, 0x1b, 0x0e, 0x48, 0x3c,
                                                0x92, 0x97, 0x58, 0x28, 0x87, 0x7e, 0xc4, 0x81};

// Reads the fields of one box body in order; any read past its end refuses the file.
struct Fields : ByteCursor {
    // Positions count from the start of the body, so a caller that wants a range of the file adds
    // box.body to them, as the iloc and ipma entries do.
    explicit Fields(ByteView body) : ByteCursor(body, "HEIF box body cut off") {}

    // Widths are 0, 1, 2, 4 or 8 bytes; iloc asks for 0 when its header says that a field is left
    // out.
    std::uint64_t take(int bytes) { return uintBE(bytes); }
    std::uint32_t id(bool wide) { return static_cast<std::uint32_t>(take(wide ? 4 : 2)); }
    // A null-terminated string; one running to the end of the box is taken whole.
    std::string text() {
        // For the bytes "ab", 0, "cd" the string is "ab" and the position moves by 3, past the
        // zero. For "ab" alone it moves by 2, so nothing is left afterwards.
        const ByteView rest = from(position());
        const auto zero = rest.find(0);
        const std::int64_t n = zero ? *zero : rest.size();
        std::string s(rest.text().substr(0, static_cast<std::size_t>(n)));
        seek(position() + (zero ? n + 1 : n));
        return s;
    }
};

Fields fieldsOf(ByteView file, const Box& box) { return Fields(bytesOf(file, box.bodyRange())); }

struct FullBox {
    int version;
    std::uint32_t flags;
};
// A full box opens its body with 8 bits of version and 24 bits of flags: 0x02000001 gives version
// 2 and flags 1. This has to be called before any other field is read, since the widths of later
// fields can depend on the version.
FullBox fullBox(Fields& f) {
    const auto v = f.take(4);
    return {static_cast<int>(v >> 24), static_cast<std::uint32_t>(v & 0xFFFFFF)};
}

// Compares n with the room that is left instead of adding first, so the test cannot overflow while
// the counter is within its limit. With a limit of 100 and a counter of 90, 10 more are taken and
// 11 throw, leaving the counter as it was.
void cap(std::int64_t& counter, std::int64_t n, std::int64_t limit) {
    if (n > limit - counter) throw ImageError(ImageError::large);
    counter += n;
}

// One walk over one file: the top-level boxes are listed first, then the tables inside meta fill
// file_, then extents become ranges of the file, and last the metadata items are read through
// those ranges. Each stage relies on the one before it, and a failure leaves by exception, so no
// half-filled File gets out. run() moves file_ away, so a Walker serves once.
class Walker {
public:
    explicit Walker(ByteSpan bytes) { file_.bytes = ByteView(bytes); }

    File run() {
        const ByteView view = file_.bytes;
        // The boxes are read back to back from offset 0 to the end, so together they cover the
        // file without gaps. HeifCleaner::boxAt() depends on this.
        file_.top = readBoxes(view, {0, view.size()}, limits::maxParts, true);
        if (file_.top.empty() || file_.top.front().type != "ftyp") refuse("HEIF does not start with ftyp");
        for (std::size_t i = 0; i < file_.top.size(); ++i) {
            if (file_.top[i].type != "meta") continue;
            if (file_.meta) refuse("HEIF meta box twice");  // one meta box at file level
            file_.meta = i;
        }
        // A file without meta is accepted and ends up with no items.
        if (file_.meta) meta(file_.top[*file_.meta]);
        // Left until the whole of meta has been read, since idat may stand after iloc among its
        // children.
        locateExtents();
        for (Item& item : file_.items) analyse(item);
        return std::move(file_);
    }

private:
    void meta(const Box& box) {
        Meta& m = file_.m;
        m.box = box;
        Fields f = fieldsOf(file_.bytes, box);
        if (fullBox(f).version != 0) refuse("HEIF meta version not 0");
        // The 4 bytes skipped are the version and flags just read; the child boxes start right
        // after them.
        m.children = readBoxes(file_.bytes, {box.body + 4, box.range.upper});
        auto once = [&](std::optional<std::size_t>& slot, std::size_t i) {
            if (slot) refuse("HEIF meta child box twice");
            slot = i;
        };
        // The first pass only notes where each child is, which lets the children stand in any
        // order in the file. The reads after it follow a fixed order: iinf has to come before
        // iloc, because locations() looks up the items that itemInfo() creates.
        std::optional<std::size_t> pitm;
        for (std::size_t i = 0; i < m.children.size(); ++i) {
            const std::string& type = m.children[i].type;
            if (type == "pitm") once(pitm, i);
            else if (type == "iinf") once(m.iinf, i);
            else if (type == "iloc") once(m.iloc, i);
            else if (type == "iref") once(m.iref, i);
            else if (type == "iprp") once(m.iprp, i);
            else if (type == "idat") once(m.idat, i);
        }
        if (pitm) primaryItem(m.children[*pitm]);
        if (m.iinf) itemInfo(m.children[*m.iinf]);
        if (m.iloc) locations(m.children[*m.iloc]);
        if (m.iref) references(m.children[*m.iref]);
        if (m.iprp) properties(m.children[*m.iprp]);
    }

    void primaryItem(const Box& box) {
        Fields f = fieldsOf(file_.bytes, box);
        const FullBox fb = fullBox(f);
        if (fb.version > 1) refuse("HEIF pitm version unknown");
        file_.m.pitmVersion = fb.version;
        file_.m.primary = f.id(fb.version == 1);
        if (f.left() != 0) refuse("HEIF pitm has bytes left over");
    }

    void itemInfo(const Box& box) {
        Fields f = fieldsOf(file_.bytes, box);
        const FullBox fb = fullBox(f);
        if (fb.version > 1) refuse("HEIF iinf version unknown");
        file_.m.iinfVersion = fb.version;
        file_.m.iinfFlags = fb.flags;
        const std::uint64_t count = f.take(fb.version == 0 ? 2 : 4);
        // Tested before any entry is read, so an absurd count costs nothing.
        if (count > static_cast<std::uint64_t>(limits::heifItems)) throw ImageError(ImageError::large);
        // f.position() is 6 in version 0 (4 bytes of version and flags, 2 of count) and 8 in
        // version 1, which is where the infe boxes begin.
        const auto entries = readBoxes(file_.bytes, {box.body + f.position(), box.range.upper}, limits::heifItems);
        if (entries.size() != count) refuse("HEIF iinf count is not its entries'");
        std::int64_t items = 0;
        for (const Box& infe : entries) {
            if (infe.type != "infe") refuse("HEIF iinf holds another box");
            cap(items, 1, limits::heifItems);
            Item item = itemEntry(infe);
            // items.size() is the position the item takes in the push_back below, so the index and
            // the vector must grow together. A repeated id is refused because iloc, iref and ipma
            // name items by id alone.
            if (!file_.index.emplace(item.id, file_.items.size()).second) refuse("HEIF item id twice");
            file_.items.push_back(std::move(item));
        }
    }

    Item itemEntry(const Box& box) {
        Fields f = fieldsOf(file_.bytes, box);
        const FullBox fb = fullBox(f);
        // Versions 0 and 1 describe files, not images: no image file written today uses them.
        if (fb.version < 2) throw FormatNotKept("its item list is of an old form");
        if (fb.version > 3) refuse("HEIF infe version unknown");
        Item item;
        item.infe = box.range;
        // Bit 0 of the flags marks an item that is not meant to be displayed.
        item.hidden = fb.flags & 1;
        item.id = f.id(fb.version == 3);
        f.take(2);  // protection index
        item.type = std::string(f.bytes(4).text());
        // The trailing strings are optional: a box that ends early leaves the remaining ones
        // empty. Their order is fixed, so an encoding can only be read after a content type.
        if (f.left() > 0) item.name = f.text();
        if (item.type == "mime") {
            if (f.left() > 0) item.contentType = f.text();
            if (f.left() > 0) item.encoding = f.text();
        } else if (item.type == "uri ") {
            if (f.left() > 0) item.uriType = f.text();
        }
        return item;
    }

    // Null for an unknown id. The pointer goes into file_.items and holds only while that vector
    // does not grow, which is the case once itemInfo() is done.
    Item* find(std::uint32_t id) {
        const auto it = file_.index.find(id);
        return it == file_.index.end() ? nullptr : &file_.items[it->second];
    }

    void locations(const Box& box) {
        Fields f = fieldsOf(file_.bytes, box);
        const FullBox fb = fullBox(f);
        if (fb.version > 2) refuse("HEIF iloc version unknown");
        file_.m.ilocVersion = fb.version;
        file_.m.ilocFlags = fb.flags;
        // Four 4-bit widths, in bytes: 0x4480 means 4-byte offsets, 4-byte lengths, 8-byte bases
        // and no extent index. In version 0 the last four bits are ignored.
        const auto sizes = f.take(2);
        const int offsetSize = static_cast<int>(sizes >> 12 & 15), lengthSize = static_cast<int>(sizes >> 8 & 15);
        const int baseSize = static_cast<int>(sizes >> 4 & 15);
        const int indexSize = fb.version >= 1 ? static_cast<int>(sizes & 15) : 0;
        for (const int s : {offsetSize, lengthSize, baseSize, indexSize})
            if (s != 0 && s != 4 && s != 8) refuse("HEIF iloc field size unknown");
        const std::uint64_t count = f.take(fb.version < 2 ? 2 : 4);
        if (count > static_cast<std::uint64_t>(limits::heifItems)) throw ImageError(ImageError::large);
        std::set<std::uint32_t> seen;
        std::int64_t extents = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::int64_t start = f.position();
            const std::uint32_t id = f.id(fb.version == 2);
            int method = 0;
            if (fb.version >= 1) {
                // Only the low 4 of these 16 bits carry the method. Version 0 has no such field,
                // so its items keep method 0, file offsets.
                const auto field = f.take(2);
                if (field >> 4) refuse("HEIF iloc reserved bits set");
                method = static_cast<int>(field & 15);
            }
            if (method > 2) refuse("HEIF iloc construction method unknown");
            const auto dataReference = f.take(2);
            const std::uint64_t base = f.take(baseSize);
            const std::uint64_t n = f.take(2);
            if (n > static_cast<std::uint64_t>(limits::heifExtentsPerItem)) throw ImageError(ImageError::large);
            // Besides the limit per item, the extents of all items together are capped, so many
            // items with moderate lists cannot add up beyond it either.
            cap(extents, static_cast<std::int64_t>(n), limits::heifExtents);
            if (!seen.insert(id).second) refuse("HEIF iloc item twice");
            Item* item = find(id);
            if (!item) refuse("HEIF iloc names no item");
            // These two layouts are well formed, so they are reported as not kept instead of being
            // refused as broken. Both are ruled out before the item is marked as located or an
            // extent is stored.
            if (method == 2) throw FormatNotKept("an item's data is made of other items");
            if (dataReference != 0) throw FormatNotKept("an item's data lies in another file");
            item->located = true;
            item->method = method;
            for (std::uint64_t k = 0; k < n; ++k) {
                // Read only to move past it: the index matters for construction method 2, which
                // has been turned away above.
                f.take(indexSize);
                const std::uint64_t offset = f.take(offsetSize);
                const std::uint64_t length = f.take(lengthSize);
                // Kept as offsets relative to the base (or to idat) until every box is known.
                if (offset > static_cast<std::uint64_t>(maxFileBytes) * 4 ||
                    base > static_cast<std::uint64_t>(maxFileBytes) * 4 ||
                    length > static_cast<std::uint64_t>(maxFileBytes) * 4)
                    refuse("HEIF iloc extent out of reach");
                // The bounds above are tested before this sum, so a huge 64-bit base or offset
                // cannot wrap round to a small position.
                const auto lower = static_cast<std::int64_t>(base + offset);
                // An upper end of -1 stands for "to the end" until locateExtents() knows where
                // that is. Base 1000, offset 24 and length 100 give 1024 to 1124; with length 0
                // they give 1024 to -1.
                item->extents.push_back({{lower, length == 0 ? -1 : lower + static_cast<std::int64_t>(length)}});
            }
            item->ilocEntry = {box.body + start, box.body + f.position()};
        }
        if (f.left() != 0) refuse("HEIF iloc has bytes left over");
    }

    // Extents become absolute ranges that must lie inside the file (or inside idat); a length of
    // 0 runs to the end of the file (or of idat).
    void locateExtents() {
        const Meta& m = file_.m;
        std::optional<ByteRange> idat;
        if (m.idat) idat = m.children[*m.idat].bodyRange();
        // Bytes named by two extents count twice here, so a small file whose items all point at
        // the same large range still meets the cap.
        std::int64_t referenced = 0;
        for (Item& item : file_.items) {
            for (Extent& e : item.extents) {
                ByteRange within{0, file_.bytes.size()};
                if (item.method == 1) {
                    if (!idat) refuse("HEIF extent in idat without idat");
                    within = *idat;
                    e.range.lower += within.lower;
                    // The test for -1 has to come before the shift: with the body of idat at 500,
                    // -1 would turn into 499 and no longer be seen as open. An extent from 10 to
                    // 30 becomes 510 to 530.
                    if (e.range.upper >= 0) e.range.upper += within.lower;
                }
                if (e.range.upper < 0) e.range.upper = within.upper;
                // The last comparison catches an open-ended extent that starts beyond the end of
                // its data, since its upper end has just been set below its start.
                if (e.range.lower < within.lower || e.range.upper > within.upper || e.range.upper < e.range.lower)
                    refuse("HEIF extent outside its data");
                // Items sharing bytes are read once each: bound what every reading adds up to.
                cap(referenced, e.range.size(), file_.bytes.size() + limits::heifSharedExtentBytes);
            }
        }
    }

    void references(const Box& box) {
        Fields f = fieldsOf(file_.bytes, box);
        const FullBox fb = fullBox(f);
        if (fb.version > 1) refuse("HEIF iref version unknown");
        file_.m.irefVersion = fb.version;
        file_.m.irefFlags = fb.flags;
        const bool wide = fb.version == 1;
        std::int64_t total = 0;
        const ByteRange list{box.body + f.position(), box.range.upper};
        for (const Box& ref : readBoxes(file_.bytes, list, limits::heifReferences)) {
            Fields r = fieldsOf(file_.bytes, ref);
            Reference reference{ref.type, r.id(wide), {}, ref.range};
            const std::uint64_t n = r.take(2);
            // The ids must fill the rest of the box exactly: a count of 3 needs 6 bytes with
            // 16-bit ids and 12 with 32-bit ids. The reads below therefore cannot run short.
            if (static_cast<std::int64_t>(n) * (wide ? 4 : 2) != r.left())
                refuse("HEIF reference count is not its ids'");
            // The extra 1 counts the reference itself, so references without targets use up the
            // allowance too.
            cap(total, static_cast<std::int64_t>(n) + 1, limits::heifReferences);
            for (std::uint64_t k = 0; k < n; ++k) reference.to.push_back(r.id(wide));
            file_.m.references.push_back(std::move(reference));
        }
    }

    void properties(const Box& box) {
        Meta& m = file_.m;
        m.iprpChildren = readBoxes(file_.bytes, box.bodyRange());
        std::int64_t associations = 0;
        for (const Box& child : m.iprpChildren) {
            if (child.type == "ipco") {
                if (!m.properties.empty()) refuse("HEIF ipco twice");
                m.properties = readBoxes(file_.bytes, child.bodyRange(), limits::heifProperties);
            } else if (child.type == "ipma") {
                // One map is added for each ipma child, in the order they stand;
                // HeifCleaner::properties() pairs them up again by counting ipma boxes. The
                // association counter runs on across the maps, so the cap covers them together.
                m.maps.push_back(propertyMap(child, associations));
            }
        }
        // Checked only after all children are read, since an ipma may stand before the ipco it
        // points into. Indices count from 1, so with 5 properties 5 is the last valid index, and 0
        // passes because it names none.
        const auto count = m.properties.size();
        std::set<std::uint32_t> seen;
        for (const PropertyMap& map : m.maps)
            for (const ItemProperties& entry : map.entries) {
                if (!seen.insert(entry.item).second) refuse("HEIF ipma item twice");
                for (const Association& a : entry.associations)
                    if (a.index > count) refuse("HEIF ipma names no property");
            }
    }

    PropertyMap propertyMap(const Box& box, std::int64_t& associations) {
        Fields f = fieldsOf(file_.bytes, box);
        const FullBox fb = fullBox(f);
        if (fb.version > 1) refuse("HEIF ipma version unknown");
        PropertyMap map{box, fb.version, fb.flags, {}};
        const std::uint64_t count = f.take(4);
        if (count > static_cast<std::uint64_t>(limits::heifItems)) throw ImageError(ImageError::large);
        const bool wideIndex = fb.flags & 1;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::int64_t start = f.position();
            ItemProperties entry;
            entry.item = f.id(fb.version >= 1);
            const std::uint64_t n = f.take(1);
            cap(associations, static_cast<std::int64_t>(n), limits::heifAssociations);
            for (std::uint64_t k = 0; k < n; ++k) {
                const auto v = f.take(wideIndex ? 2 : 1);
                // The top bit is the essential mark and the rest is the index: 0x83 is essential
                // property 3 in the one-byte form, 0x8102 is essential property 258 in the
                // two-byte form.
                const std::uint64_t top = wideIndex ? 0x8000 : 0x80;
                entry.associations.push_back({(v & top) != 0, static_cast<std::uint16_t>(v & (top - 1))});
            }
            // Kept so that the cleaner can copy an entry byte for byte instead of encoding it
            // again.
            entry.entry = {box.body + start, box.body + f.position()};
            map.entries.push_back(std::move(entry));
        }
        if (f.left() != 0) refuse("HEIF ipma has bytes left over");
        return map;
    }

    // Role, risks and copyright of an item from its data; image items are not looked into.
    void analyse(Item& item) {
        const bool exif = item.type == "Exif", mime = item.type == "mime", uri = item.type == "uri ";
        const bool jumbf = item.type == "jumb";
        // Items of other types keep the default role, image, and an empty risk set.
        if (!exif && !mime && !uri && !jumbf) return;
        item.role = Role::metadata;
        // The extents are joined first, because a field or a word may run across the boundary
        // between two of them.
        Bytes data;
        for (const Extent& e : item.extents) {
            const ByteSpan piece = bytesOf(file_.bytes, e.range).span();
            data.insert(data.end(), piece.begin(), piece.end());
        }
        const ByteView view(data);
        if (exif) {
            // A 32-bit offset from the end of that field to the TIFF header ("Exif\0\0" may come between).
            const auto skip = view.u32be(0);
            // The offset counts from the end of its own 4 bytes: 0 puts the TIFF header at byte 4,
            // and 6 puts it at byte 10. When no position results, readExif() is given the whole
            // item.
            const auto tiff = skip ? view.from(4 + std::int64_t{*skip}) : std::nullopt;
            auto found = readExif(tiff ? tiff->span() : view.span());
            item.risks = found.risks;
            item.copyright = std::move(found.copyright);
            return;
        }
        if (jumbf || item.contentType == "application/c2pa" || holdsManifestStore(view.span())) {
            item.risks.insert(Risk::provenance);
            return;
        }
        // Declared outside the try block because text may end up as a view of these bytes and is
        // used after it.
        Bytes inflated;
        ByteView text = view;
        if (mime && !item.encoding.empty()) {
            // Encoded text is read once inflated; what cannot be inflated keeps what it shows.
            try {
                inflated = inflateZlib(view.span());
                // Reached only when the inflation succeeded, so after an ImageError text still
                // shows the item's own bytes.
                text = ByteView(inflated);
            } catch (const ImageError&) {
            }
        }
        item.risks = scanText(decodeText(text.span()));
        // Only an item with the content type of XMP is asked for a rights statement; the other
        // text items contribute risks alone.
        if (item.contentType == "application/rdf+xml") item.copyright = xmpRights(text.span());
    }

    File file_;
};

}  // namespace

// Each pass reads one header and steps on by the size it gives, so the boxes come out back to back
// and the last one ends exactly at range.upper. An empty range gives an empty list.
std::vector<Box> readBoxes(ByteView file, ByteRange range, std::int64_t limit, bool topLevel) {
    const ByteCursor bytes(file, "HEIF box runs past the file");
    std::vector<Box> out;
    std::int64_t at = range.lower;
    while (at < range.upper) {
        // Tested before another header is read, so exactly `limit` boxes are accepted and one more
        // throws.
        if (static_cast<std::int64_t>(out.size()) >= limit) throw ImageError(ImageError::large);
        if (range.upper - at < 8) refuse("HEIF box header cut off");
        const std::uint32_t size32 = bytes.u32beAt(at);
        Box box;
        box.type = std::string(bytes.sub(at + 4, 4).text());
        box.sizeField = size32;
        std::int64_t header = 8;
        std::int64_t size = size32;
        if (size32 == 1) {
            if (at + 16 > range.upper) refuse("HEIF box 64-bit size cut off");
            const std::uint32_t high = bytes.u32beAt(at + 8, "HEIF box 64-bit size cut off");
            const std::uint32_t low = bytes.u32beAt(at + 12, "HEIF box 64-bit size cut off");
            // The size has to fit a signed 64-bit number, so the top bit of the high half must be
            // clear. High 1 and low 0 make 4294967296 bytes.
            if (high > 0x7FFFFFFFu) refuse("HEIF box 64-bit size too large");
            size = static_cast<std::int64_t>(std::uint64_t{high} << 32 | low);
            header = 16;
        } else if (size32 == 0) {
            // Running to the end holds only at file level: a box copied into another would swallow
            // whatever the cleaner writes after it.
            if (!topLevel) refuse("HEIF box size 0 below file level");
            size = range.upper - at;
        }
        if (box.type == "uuid") {
            box.usertype = std::string(bytes.sub(at + header, 16, "HEIF uuid box cut off").text());
            // The header is 8 bytes, or 16 with a 64-bit size, and a user type adds 16 more, so a
            // uuid box's body starts at byte 24 or 32.
            header += 16;
        }
        // This also makes the loop end: a size that passes is at least 8, so `at` moves forward
        // with every box.
        if (size < header) refuse("HEIF box smaller than its header");
        // Written as a difference because at + size could overflow for a 64-bit size near the
        // maximum.
        if (size > range.upper - at) refuse("HEIF box runs past its parent");
        box.range = {at, at + size};
        box.body = at + header;
        at += size;
        out.push_back(std::move(box));
    }
    return out;
}

bool isMovieMetadata(const Box& box) { return box.type == "meta" || box.type == "udta"; }

std::vector<Box> movieMetadata(ByteView file, const Box& moov) {
    std::vector<Box> out;
    for (const Box& child : readBoxes(file, moov.bodyRange())) {
        if (isMovieMetadata(child)) out.push_back(child);
        // Two levels are searched, moov itself and its tracks, and the result follows the order of
        // the file.
        if (child.type != "trak") continue;
        for (const Box& inTrack : readBoxes(file, child.bodyRange()))
            if (isMovieMetadata(inTrack)) out.push_back(inTrack);
    }
    return out;
}

bool isManifestStoreUuid(const Box& box) {
    // This form of std::equal takes the length from the first sequence alone, so the user type
    // must be known to have 16 bytes. The cast in the comparison is needed because a char may be
    // signed, and a byte such as 0xd8 would then compare as a negative number.
    return box.type == "uuid" && box.usertype.size() == 16 &&
           std::equal(box.usertype.begin(), box.usertype.end(), std::begin(manifestStoreUuid),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::string Item::partName() const {
    // A MIME or URI item whose box ended before its second string falls back to the bare item
    // type.
    if (type == "mime" && !contentType.empty()) return "mime " + contentType;
    if (type == "uri " && !uriType.empty()) return "uri " + uriType;
    return type;
}

const Item* File::item(std::uint32_t id) const {
    const auto it = index.find(id);
    // Null for an unknown id. The pointer goes into items, so it must not outlive the File or a
    // change to that vector.
    return it == index.end() ? nullptr : &items[it->second];
}

File readFile(ByteSpan bytes) { return Walker(bytes).run(); }

}  // namespace NimbrelEngine::heif
