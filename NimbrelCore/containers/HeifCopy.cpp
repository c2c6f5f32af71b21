// HEIC, HEIF and AVIF files cleaned in their own container: the metadata items and boxes the policy
// removes are cut out with their bytes, meta's tables are rewritten without them and every offset
// that moves (iloc extents, track chunk offsets) is mapped to where its bytes now lie.
#include <algorithm>
#include <map>
#include <set>

#include "KeepFormat.h"
#include "Limits.h"
#include "containers/Containers.h"
#include "containers/Heif.h"

namespace NimbrelEngine {

namespace {

using heif::Box;
using heif::Item;

// Big-endian: 0x1234 in 4 bytes is written as 00 00 12 34. Higher bits that do not fit are dropped
// silently, which is why counts and ids are tested against 0xFFFF where a 2-byte field is in play.
void put(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The size is written in the 32-bit form and includes the 8 header bytes, so a body of 20 bytes
// gives a size of 28.
Bytes box(std::string_view type, ByteSpan body) {
    Bytes out;
    out.reserve(8 + body.size());
    put(out, 8 + body.size(), 4);
    append(out, asBytes(type));
    append(out, body);
    return out;
}
Bytes fullBox(std::string_view type, int version, std::uint32_t flags, ByteSpan body) {
    Bytes payload;
    payload.reserve(4 + body.size());
    put(payload, static_cast<std::uint32_t>(version) << 24 | (flags & 0xFFFFFF), 4);
    append(payload, body);
    return box(type, payload);
}

// Sorted, non-empty and non-touching ranges.
std::vector<ByteRange> merged(std::vector<ByteRange> ranges) {
    std::erase_if(ranges, [](const ByteRange& r) { return r.size() <= 0; });
    std::ranges::sort(ranges, {}, &ByteRange::lower);
    std::vector<ByteRange> out;
    for (const ByteRange& r : ranges) {
        // With <=, ranges that merely touch are joined too: 0 to 10, 10 to 20 and 15 to 30 become
        // 0 to 30. The max keeps the longer end when one range lies inside another.
        if (!out.empty() && r.lower <= out.back().upper) out.back().upper = std::max(out.back().upper, r.upper);
        else out.push_back(r);
    }
    return out;
}

// The bytes of `cuts` that `keep` does not cover (both merged).
std::vector<ByteRange> minus(const std::vector<ByteRange>& cuts, const std::vector<ByteRange>& keep) {
    // A cut of 0 to 100 with 20 to 30 and 50 to 60 kept leaves 0 to 20, 30 to 50 and 60 to 100. k
    // only moves forward because both lists are sorted, while j starts again at k for each cut,
    // since one kept range may reach into several cuts.
    std::vector<ByteRange> out;
    std::size_t k = 0;
    for (const ByteRange& c : cuts) {
        while (k < keep.size() && keep[k].upper <= c.lower) ++k;
        std::int64_t lower = c.lower;
        for (std::size_t j = k; j < keep.size() && keep[j].lower < c.upper; ++j) {
            if (keep[j].lower > lower) out.push_back({lower, keep[j].lower});
            lower = std::max(lower, keep[j].upper);
        }
        if (lower < c.upper) out.push_back({lower, c.upper});
    }
    return out;
}

bool inside(const ByteRange& inner, const ByteRange& outer) {
    return inner.lower >= outer.lower && inner.upper <= outer.upper;
}

// Ranges cut out of one box (merged), with the bytes each removes counted up for lookups.
struct Cuts {
    std::vector<ByteRange> ranges;
    std::vector<std::int64_t> removedUpTo;  // bytes cut by ranges[0..k]

    Cuts() = default;
    // The ranges must be sorted and disjoint, since both lookups below are binary searches on
    // their upper ends. Cuts of 10 to 20 and 30 to 40 give removedUpTo 10 and 20.
    explicit Cuts(std::vector<ByteRange> merged) : ranges(std::move(merged)) {
        std::int64_t total = 0;
        for (const ByteRange& r : ranges) removedUpTo.push_back(total += r.size());
    }
    // Bytes cut before x, which lies in no cut.
    std::int64_t removedBefore(std::int64_t x) const {
        // Finds the first cut that ends after x, so the cuts before it are exactly those that end
        // at or before x. With cuts of 10 to 20 and 30 to 40, x = 25 gives 10 and x = 40 gives 20.
        const auto it = std::ranges::upper_bound(ranges, x, {}, &ByteRange::upper);
        const auto k = it - ranges.begin();
        return k == 0 ? 0 : removedUpTo[static_cast<std::size_t>(k - 1)];
    }
    bool holds(std::int64_t x) const {
        // A cut's upper end is outside it: with a cut of 10 to 20, 10 is held and 20 is not.
        const auto it = std::ranges::upper_bound(ranges, x, {}, &ByteRange::upper);
        return it != ranges.end() && it->lower <= x;
    }
};

// Where each kept byte of the file lands in the copy: every change before it (a box left out, a
// range cut, a box that grew or shrank) moves it by its size difference.
class OffsetMap {
public:
    // The change applies to bytes at `after` and beyond. A multimap is used because two changes
    // can fall on the same offset, such as a cut that ends where its box ends.
    void change(std::int64_t after, std::int64_t delta) { changes_.emplace(after, delta); }
    // Turns single changes into running totals, so it must be called once, after the last
    // change(). Changes of -10 at 100 and +5 at 200 become -10 and -5.
    void seal() {
        std::int64_t total = 0;
        for (auto& [at, delta] : changes_) total = (delta += total);
    }
    std::int64_t operator()(std::int64_t x) const {
        // Takes the last change at or before x, which after seal() carries the total of all up to
        // there. With -10 at 100 and -5 at 200, 150 maps to 140, 200 to 195, and 50 stays. An
        // empty map leaves offsets as they are, which the draft of meta relies on.
        auto it = changes_.upper_bound(x);
        return it == changes_.begin() ? x : x + std::prev(it)->second;
    }

private:
    std::multimap<std::int64_t, std::int64_t> changes_;  // once sealed: running totals
};

class HeifCleaner {
public:
    HeifCleaner(ByteSpan bytes, Policy policy)
        : bytes_(bytes), view_(bytes), file_(heif::readFile(bytes)), policy_(policy) {}

    Bytes run() {
        decide();
        // With nothing to remove and no notice to add, the result is the input byte for byte, and
        // none of the layout restrictions below apply.
        if (removed_.empty() && !dropsBox() && !movieMetadataDropped_ && notice_.empty()) return view_.copy();
        // Only iloc extents and the chunk offsets in moov are remapped here, so a file with
        // fragment or segment index boxes, which carry positions and sizes of their own, is turned
        // away.
        for (const Box& b : file_.top)
            if (b.type == "moof" || b.type == "mfra" || b.type == "sidx")
                throw FormatNotKept("it is a fragmented image sequence");
        planCuts();
        checkKeptExtents();
        // The meta box is written twice: first to learn its size, then with the offsets it shifts.
        const Bytes draft = meta();
        layout(static_cast<std::int64_t>(draft.size()));
        return write();
    }

private:
    bool dropsBox() const { return std::ranges::find(dropped_, true) != dropped_.end(); }
    bool gone(std::uint32_t id) const { return removed_.contains(id); }

    void decide() {
        std::vector<Part> removedParts;
        for (const Item& item : file_.items) {
            const Part part{{}, item.partName(), item.role, item.risks, item.copyright, {}, item.id};
            if (keeps(part, policy_)) continue;
            removed_.insert(item.id);
            removedParts.push_back(part);
        }
        // One flag per top-level box, in the same order as file_.top; the later steps index both
        // with the same number.
        dropped_.assign(file_.top.size(), false);
        for (std::size_t i = 0; i < file_.top.size(); ++i) {
            // The meta box is not judged as a whole, since its items have been judged one by one
            // and the box is rewritten around them.
            if (file_.meta && i == *file_.meta) continue;
            const Part part = heif::boxPart(view_, file_.top[i]);
            if (file_.top[i].type == "moov") movieMetadata(file_.top[i], removedParts);
            if (keeps(part, policy_)) continue;
            dropped_[i] = true;
            removedParts.push_back(part);
        }
        // Tested once all removals are known, because a copy without its primary item would have
        // nothing to show by default.
        if (file_.m.primary && gone(*file_.m.primary)) throw FormatNotKept("its primary item is metadata");
        if (policy_ == Policy::rights) notice_ = copyrightNotice(removedParts);
        if (!notice_.empty()) {
            if (!file_.meta) throw FormatNotKept("it has no item to hold the copyright");
            if (!file_.m.primary) throw FormatNotKept("it names no primary image");
            // The new id is one above every id in use: if the items go up to 49 and a track has
            // 60, the notice gets 61. The 64-bit type keeps the addition from wrapping when an id
            // is 0xFFFFFFFF.
            std::uint64_t largest = 0;
            for (const Item& item : file_.items) largest = std::max<std::uint64_t>(largest, item.id);
            for (const std::uint32_t id : otherIds()) largest = std::max<std::uint64_t>(largest, id);
            // The new item's entry is of the form with 16-bit ids.
            if (largest + 1 > 0xFFFF) throw FormatNotKept("there is no item id left for the copyright");
            noticeId_ = static_cast<std::uint32_t>(largest + 1);
        }
    }

    // A sequence's metadata boxes go with the rest of the file's whenever the copy is rewritten;
    // when the policy removes one of them the copy is rewritten.
    void movieMetadata(const Box& moov, std::vector<Part>& removedParts) {
        for (const Box& inner : heif::movieMetadata(view_, moov)) {
            Part part = heif::movieMetadataPart(view_, inner);
            if (keeps(part, policy_)) continue;
            movieMetadataDropped_ = true;
            removedParts.push_back(std::move(part));
        }
    }

    // Entity group and track ids, which share the item ids' numbers.
    std::vector<std::uint32_t> otherIds() const {
        std::vector<std::uint32_t> ids;
        for (const Box& child : file_.m.children) {
            if (child.type != "grpl") continue;
            // A group's body starts with 4 bytes of version and flags, followed by the group id.
            for (const Box& group : heif::readBoxes(view_, child.bodyRange()))
                if (const auto id = view_.u32be(group.body + 4)) ids.push_back(*id);
        }
        for (const Box& b : file_.top) {
            if (b.type != "moov") continue;
            for (const Box& trak : heif::readBoxes(view_, b.bodyRange())) {
                if (trak.type != "trak") continue;
                for (const Box& tkhd : heif::readBoxes(view_, trak.bodyRange())) {
                    if (tkhd.type != "tkhd") continue;
                    const auto version = view_.u8(tkhd.body);
                    // The track id follows the version and flags and two timestamps: 4 + 4 + 4 =
                    // 12 bytes in, or 4 + 8 + 8 = 20 in version 1, where the timestamps are
                    // 64-bit.
                    if (const auto id = view_.u32be(tkhd.body + (version == 1 ? 20 : 12))) ids.push_back(*id);
                }
            }
        }
        return ids;
    }

    std::size_t boxAt(std::int64_t offset) const {
        // Takes the last box that starts at or before the offset. The first box starts at 0 and
        // the list is never empty, so for an offset of 0 or more the subtraction cannot go below
        // the first index.
        const auto it = std::ranges::upper_bound(file_.top, offset, {}, [](const Box& b) { return b.range.lower; });
        return static_cast<std::size_t>(it - file_.top.begin()) - 1;
    }

    std::optional<ByteRange> idatBody() const {
        if (!file_.m.idat) return std::nullopt;
        return file_.m.children[*file_.m.idat].bodyRange();
    }

    void planCuts() {
        // Kept ranges are gathered as well as cut ones, because items may share bytes: what a kept
        // item still uses must stay even if a removed item points at it too.
        std::vector<ByteRange> keptFile, keptIdat, cutIdat;
        std::map<std::size_t, std::vector<ByteRange>> cutFile;
        for (const Item& item : file_.items) {
            for (const heif::Extent& e : item.extents) {
                if (!gone(item.id)) {
                    (item.method == 1 ? keptIdat : keptFile).push_back(e.range);
                    continue;
                }
                if (e.range.size() == 0) continue;
                if (item.method == 1) {
                    cutIdat.push_back(e.range);
                    continue;
                }
                const std::size_t at = boxAt(e.range.lower);
                const Box& holder = file_.top[at];
                // Bytes can only be cut from the body of an mdat box. Taking them from another box
                // would damage a structure that is copied as it stands.
                if (holder.type != "mdat" || !inside(e.range, holder.bodyRange()))
                    throw FormatNotKept("its " + item.partName() + " item lies outside the media data");
                cutFile[at].push_back(e.range);
            }
        }
        keptFile = merged(std::move(keptFile));
        // If 100 to 200 is to be cut and a kept item uses 150 to 180, only 100 to 150 and 180 to
        // 200 go. If kept items use all of it, the list is empty and the box is written unchanged.
        for (auto& [at, cuts] : cutFile) cuts_[at] = Cuts(minus(merged(std::move(cuts)), keptFile));
        idatCuts_ = Cuts(minus(merged(std::move(cutIdat)), merged(std::move(keptIdat))));
    }

    // Every kept extent must move as one piece: inside one media data box, or one box kept whole.
    void checkKeptExtents() const {
        for (const Item& item : file_.items) {
            // Extents inside idat are skipped here: they move with the meta box and are handled by
            // idatOffset().
            if (gone(item.id) || item.method != 0) continue;
            for (const heif::Extent& e : item.extents) {
                if (e.range.size() == 0) continue;
                const std::size_t at = boxAt(e.range.lower);
                const Box& holder = file_.top[at];
                // Each condition names a holder whose bytes do not simply shift: an extent that
                // crosses the end of its box, a box left out, and meta and moov, which are built
                // anew.
                if (!inside(e.range, holder.bodyRange()) || dropped_[at] || (file_.meta && at == *file_.meta) ||
                    holder.type == "moov")
                    throw FormatNotKept("an image's data lies in a box the copy rewrites or removes");
            }
        }
    }

    bool rewritesIdat() const { return !idatCuts_.ranges.empty(); }

    std::int64_t idatOffset(std::int64_t absolute) const {
        // iloc counts idat extents from the start of its body. With the body at 500 and a cut of
        // 510 to 530, an extent at 540 gets 540 - 500 - 20 = 20.
        return absolute - idatBody()->lower - idatCuts_.removedBefore(absolute);
    }

    // --- meta -------------------------------------------------------------------------------

    Bytes meta() const {
        Bytes body;
        put(body, 0, 4);  // version 0, no flags
        bool irefWritten = false;
        for (std::size_t i = 0; i < file_.m.children.size(); ++i) {
            const Box& child = file_.m.children[i];
            // The table positions are optional; comparing an index with an empty one is false, so
            // an absent table never matches.
            if (i == file_.m.iinf) append(body, itemInfo());
            else if (i == file_.m.iloc) append(body, locations());
            else if (i == file_.m.iref) {
                // This may append nothing: references() returns no bytes when no reference is
                // left, and the box then disappears.
                append(body, references());
                irefWritten = true;
            } else if (i == file_.m.iprp) append(body, properties(child));
            else if (i == file_.m.idat && rewritesIdat()) append(body, idat(child));
            else if (child.type == "grpl") append(body, groups(child));
            else append(body, span(child.range));
        }
        if (!file_.m.iinf && noticeId_) throw FormatNotKept("it has no item list");
        if (!file_.m.iloc && noticeId_) throw FormatNotKept("it has no item locations");
        // A file that had no iref still needs one to tie the notice to the primary image.
        if (!irefWritten && noticeId_) append(body, references());
        return box("meta", body);
    }

    ByteSpan span(ByteRange r) const { return heif::bytesOf(view_, r).span(); }

    Bytes itemInfo() const {
        std::int64_t count = 0;
        Bytes entries;
        for (const Item& item : file_.items) {
            if (gone(item.id)) continue;
            // Entries of kept items are copied unchanged, so item ids stay the same and the other
            // tables can go on using them.
            append(entries, span(item.infe));
            ++count;
        }
        if (noticeId_) {
            Bytes infe;
            put(infe, *noticeId_, 2);
            put(infe, 0, 2);  // no protection
            append(infe, asBytes("Exif"));
            infe.push_back(0);                             // no name
            append(entries, fullBox("infe", 2, 1, infe));  // hidden: it describes the image, it is none
            ++count;
        }
        const int version = file_.m.iinfVersion;
        // Version 0 has a 16-bit count, and the added notice can push a full list of 65535 entries
        // over it.
        if (version == 0 && count > 0xFFFF) throw FormatNotKept("its item list is full");
        Bytes body;
        put(body, static_cast<std::uint64_t>(count), version == 0 ? 2 : 4);
        append(body, entries);
        return fullBox("iinf", version, file_.m.iinfFlags, body);
    }

    Bytes locations() const {
        const int version = file_.m.ilocVersion;
        // The width is chosen from the size of the input plus an allowance for what is added, not
        // from the offsets themselves. The draft and the final table therefore use the same width,
        // which the layout depends on.
        const bool wideOffsets = bytes_.size() + limits::rightsBytes * 4 + 65'536 > 0xFFFFFFFFu;
        bool wideLengths = false;
        for (const Item& item : file_.items)
            for (const heif::Extent& e : item.extents)
                if (e.range.size() > 0xFFFFFFFF) wideLengths = true;
        const int offsetSize = wideOffsets ? 8 : 4, lengthSize = wideLengths ? 8 : 4;
        Bytes body;
        // Two 4-bit widths in one byte: 4-byte offsets and lengths give 0x44, 8-byte offsets with
        // 4-byte lengths give 0x84.
        put(body, static_cast<std::uint64_t>(offsetSize << 4 | lengthSize), 1);
        put(body, 0, 1);  // no base offsets, no extent indices
        std::int64_t count = 0;
        Bytes entries;
        auto entry = [&](std::uint32_t id, int method,
                         const std::vector<std::pair<std::int64_t, std::int64_t>>& extents) {
            put(entries, id, version == 2 ? 4 : 2);
            // The method takes the low 4 bits of this field and the upper 12 stay 0. Version 0 has
            // no such field.
            if (version >= 1) put(entries, static_cast<std::uint64_t>(method), 2);
            put(entries, 0, 2);  // this file
            put(entries, extents.size(), 2);
            for (const auto& [offset, length] : extents) {
                put(entries, static_cast<std::uint64_t>(offset), offsetSize);
                put(entries, static_cast<std::uint64_t>(length), lengthSize);
            }
            ++count;
        };
        for (const Item& item : file_.items) {
            // An item that had no entry in iloc gets none here either.
            if (gone(item.id) || !item.located) continue;
            std::vector<std::pair<std::int64_t, std::int64_t>> extents;
            for (const heif::Extent& e : item.extents) {
                // Lower ends are absolute positions in the original, whatever base they were
                // stored with, so one lookup gives the final offset. An extent given as "to the
                // end" is written with its actual length.
                const std::int64_t offset = item.method == 1 ? idatOffset(e.range.lower) : map_(e.range.lower);
                extents.emplace_back(offset, e.range.size());
            }
            entry(item.id, item.method, extents);
        }
        // The notice uses method 0, a plain file offset, since its data lies in a media data box
        // at the end of the copy.
        if (noticeId_) entry(*noticeId_, 0, {{noticeOffset_, static_cast<std::int64_t>(noticeData().size())}});
        if (version < 2 && count > 0xFFFF) throw FormatNotKept("its item locations are full");
        put(body, static_cast<std::uint64_t>(count), version < 2 ? 2 : 4);
        append(body, entries);
        return fullBox("iloc", version, file_.m.ilocFlags, body);
    }

    Bytes references() const {
        const int version = file_.m.iref ? file_.m.irefVersion : 0;
        const int idBytes = version == 1 ? 4 : 2;
        Bytes body;
        for (const heif::Reference& ref : file_.m.references) {
            if (gone(ref.from)) continue;
            std::vector<std::uint32_t> to;
            std::ranges::copy_if(ref.to, std::back_inserter(to), [&](std::uint32_t id) { return !gone(id); });
            // A reference whose targets have all gone is dropped, because it would name nothing.
            if (to.empty()) continue;
            // No target was removed, so the original box can be copied as it is. Otherwise the box
            // is built again with the shorter list and the same id width.
            if (to.size() == ref.to.size()) {
                append(body, span(ref.box));
                continue;
            }
            Bytes single;
            put(single, ref.from, idBytes);
            put(single, to.size(), 2);
            for (const std::uint32_t id : to) put(single, id, idBytes);
            append(body, box(ref.type, single));
        }
        if (noticeId_) {
            Bytes single;
            put(single, *noticeId_, idBytes);
            put(single, 1, 2);
            // The primary id may be cut short here when ids are 16 bits wide; the test that
            // follows throws in that case, before the bytes are used.
            put(single, *file_.m.primary, idBytes);
            if (idBytes == 2 && *file_.m.primary > 0xFFFF)
                throw FormatNotKept("its references cannot name the copyright");
            // "cdsc" is the reference type by which a metadata item says which image it describes,
            // so it goes from the notice to the primary item.
            append(body, box("cdsc", single));
        }
        if (body.empty()) return {};
        return fullBox("iref", version, file_.m.iref ? file_.m.irefFlags : 0, body);
    }

    Bytes properties(const Box& iprp) const {
        bool touched = false;
        for (const heif::PropertyMap& map : file_.m.maps)
            for (const heif::ItemProperties& entry : map.entries)
                if (gone(entry.item)) touched = true;
        if (!touched) return Bytes(span(iprp.range).begin(), span(iprp.range).end());
        Bytes body;
        std::size_t mapIndex = 0;
        for (const Box& child : file_.m.iprpChildren) {
            if (child.type != "ipma") {
                // The property boxes in ipco all stay, even those that only removed items used:
                // taking one out would shift the indices of those after it, and the copied entries
                // would name the wrong properties.
                append(body, span(child.range));
                continue;
            }
            // The maps were stored in the order of the ipma children, so the counter may advance
            // only on an ipma box.
            const heif::PropertyMap& map = file_.m.maps[mapIndex++];
            Bytes entries;
            std::uint64_t count = 0;
            for (const heif::ItemProperties& entry : map.entries) {
                if (gone(entry.item)) continue;
                append(entries, span(entry.entry));
                ++count;
            }
            Bytes mapBody;
            put(mapBody, count, 4);
            append(mapBody, entries);
            append(body, fullBox("ipma", map.version, map.flags, mapBody));
        }
        return box("iprp", body);
    }

    Bytes idat(const Box& child) const {
        Bytes body;
        // Copies the stretches between the cuts. With a body of 500 to 600 and a cut of 510 to
        // 530, it writes 500 to 510 and then 530 to 600.
        std::int64_t at = child.body;
        for (const ByteRange& c : idatCuts_.ranges) {
            append(body, span({at, c.lower}));
            at = c.upper;
        }
        append(body, span({at, child.range.upper}));
        return box("idat", body);
    }

    // Entity groups lose the removed items; a group left empty goes.
    Bytes groups(const Box& grpl) const {
        Bytes body;
        bool touched = false;
        for (const Box& group : heif::readBoxes(view_, grpl.bodyRange())) {
            const ByteCursor b(heif::bytesOf(view_, group.bodyRange()), "HEIF entity group cut off");
            const std::uint32_t head = b.u32beAt(0), groupId = b.u32beAt(4), count = b.u32beAt(8);
            // The fixed fields take 12 bytes: version and flags, group id and count. Three ids
            // need 12 more, so a body shorter than 24 bytes is refused.
            if (b.size() - 12 < std::int64_t{count} * 4) refuse("HEIF entity group ids run past its box");
            std::vector<std::uint32_t> kept;
            bool hit = false;
            for (std::int64_t k = 0; k < count; ++k) {
                const std::uint32_t id = b.u32beAt(12 + 4 * k);
                if (gone(id)) hit = true;
                else kept.push_back(id);
            }
            if (!hit) {
                // A group without removed items is copied as it is, including any bytes after its
                // ids.
                append(body, span(group.range));
                continue;
            }
            touched = true;
            // A group with more than its list of ids says something of each member.
            if (b.size() != 12 + std::int64_t{count} * 4) throw FormatNotKept("a removed item belongs to a group");
            if (kept.empty()) continue;
            Bytes g;
            put(g, head, 4);
            put(g, groupId, 4);
            put(g, kept.size(), 4);
            for (const std::uint32_t id : kept) put(g, id, 4);
            append(body, box(group.type, g));
        }
        if (!touched) return Bytes(span(grpl.range).begin(), span(grpl.range).end());
        return box("grpl", body);
    }

    // --- the file ---------------------------------------------------------------------------

    Bytes noticeData() const {
        // The first 4 bytes of an Exif item give the distance from their end to the TIFF header,
        // so 0 places it at byte 4.
        Bytes data(4, 0);  // the TIFF header follows at once
        append(data, copyrightTIFF(notice_));
        return data;
    }

    void layout(std::int64_t metaBytes) {
        std::int64_t total = view_.size();
        for (std::size_t i = 0; i < file_.top.size(); ++i) {
            const Box& b = file_.top[i];
            std::int64_t delta = 0;
            // The cases follow those in write(), and each must account for exactly the bytes
            // written there; otherwise the offsets in the copy would point beside their data.
            if (dropped_[i]) {
                delta = -b.range.size();
            } else if (file_.meta && i == *file_.meta) {
                delta = metaBytes - b.range.size();
            } else if (b.type == "moov") {
                // movie() is called here before the map is sealed, so its chunk offsets are not
                // final. Only the length is used, and rewriting an offset never changes its width.
                delta = static_cast<std::int64_t>(movie(b).size()) - b.range.size();
            } else if (const auto it = cuts_.find(i); it != cuts_.end()) {
                for (const ByteRange& c : it->second.ranges) {
                    // Each cut is entered at its own end, so data between two cuts of the same box
                    // moves only by the first. The box's delta stays 0, since its cuts already
                    // account for the whole difference.
                    map_.change(c.upper, -c.size());
                    total -= c.size();
                }
            }
            // Entered at the end of the box, so the change affects only what comes after it.
            if (delta != 0) map_.change(b.range.upper, delta);
            total += delta;
        }
        map_.seal();
        // total is now the length of the copy without the notice; the 8 bytes are the header of
        // the mdat box that holds it.
        noticeOffset_ = total + 8;  // in the media data box appended at the end
    }

    Bytes write() const {
        // Built again now that the map is sealed and noticeOffset_ is known, so this time the
        // offsets are the real ones.
        const Bytes metaBox = meta();
        Bytes out;
        out.reserve(bytes_.size() + metaBox.size());
        std::optional<std::int64_t> openEnded;  // a box written with size 0 (to the end)
        for (std::size_t i = 0; i < file_.top.size(); ++i) {
            const Box& b = file_.top[i];
            if (dropped_[i]) continue;
            if (file_.meta && i == *file_.meta) {
                append(out, metaBox);
                continue;
            }
            const std::int64_t start = static_cast<std::int64_t>(out.size());
            if (b.type == "moov") {
                append(out, movie(b));
            } else if (const auto it = cuts_.find(i); it != cuts_.end()) {
                // The header is copied in the form it had, so its length does not change, and only
                // the size in it is corrected below. A shorter header would shift the data away
                // from the mapped offsets.
                append(out, span({b.range.lower, b.body}));
                std::int64_t at = b.body;
                for (const ByteRange& c : it->second.ranges) {
                    append(out, span({at, c.lower}));
                    at = c.upper;
                }
                append(out, span({at, b.range.upper}));
                const std::int64_t size = static_cast<std::int64_t>(out.size()) - start;
                // A size field of 1 means that the real size is in the 8 bytes after the type. A
                // size field of 0 needs no correction, because the box still runs to the end.
                if (b.sizeField == 1) {
                    for (int k = 0; k < 8; ++k) out[start + 8 + k] = static_cast<std::uint8_t>(size >> (8 * (7 - k)));
                } else if (b.sizeField != 0) {
                    for (int k = 0; k < 4; ++k) out[start + k] = static_cast<std::uint8_t>(size >> (8 * (3 - k)));
                }
            } else {
                append(out, span(b.range));
            }
            if (b.sizeField == 0) openEnded = start;
        }
        if (noticeId_) {
            // A box that runs to the end of the file would swallow the mdat box appended after it,
            // so it first gets an explicit size. Its header has room for only 32 bits, hence the
            // limit.
            if (openEnded) {
                const std::int64_t size = static_cast<std::int64_t>(out.size()) - *openEnded;
                if (size > 0xFFFFFFFF) throw FormatNotKept("its last box is too large to be followed");
                for (int k = 0; k < 4; ++k) out[*openEnded + k] = static_cast<std::uint8_t>(size >> (8 * (3 - k)));
            }
            // Checks the position worked out by layout() against the bytes actually written, since
            // the iloc entry of the notice already uses it.
            if (static_cast<std::int64_t>(out.size()) + 8 != noticeOffset_) throw std::logic_error("HEIF copy layout");
            append(out, box("mdat", noticeData()));
        }
        return out;
    }

    // moov without its metadata boxes (a track's meta locates items by file offsets that no longer
    // hold), and with the chunk offsets of its tracks following the samples they point to.
    Bytes movie(const Box& container) const {
        // Only the path to the sample tables is walked, so a file cannot nest boxes without end.
        const std::string_view inner = container.type == "moov"   ? "trak"
                                       : container.type == "trak" ? "mdia"
                                       : container.type == "mdia" ? "minf"
                                                                  : "stbl";
        const bool holdsMetadata = container.type == "moov" || container.type == "trak";
        Bytes body;
        for (const Box& child : heif::readBoxes(view_, container.bodyRange())) {
            // Drops these boxes regardless of the policy's answer for each, since a rewritten moov
            // carries none of them.
            if (holdsMetadata && heif::isMovieMetadata(child)) continue;
            if (container.type == "stbl" && (child.type == "stco" || child.type == "co64"))
                append(body, chunkOffsets(child));
            else if (container.type != "stbl" && child.type == inner) append(body, movie(child));
            else append(body, span(child.range));
        }
        return box(container.type, body);
    }

    Bytes chunkOffsets(const Box& table) const {
        Bytes out(span(table.range).begin(), span(table.range).end());
        const int width = table.type == "stco" ? 4 : 8;
        ByteCursor bytes(view_, "HEIF chunk offset table cut off");
        // The table starts with 4 bytes of version and flags and 4 of count, so the offsets begin
        // at byte 8 of the body.
        const std::uint32_t count = bytes.u32beAt(table.body + 4);
        // Dividing the room by the width avoids a product that grows with the count. An stco body
        // of 20 bytes has room for (20 - 8) / 4 = 3 offsets.
        if ((table.range.upper - table.body - 8) / width < std::int64_t{count})
            refuse("HEIF chunk offsets run past their table");
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t at = table.body + 8 + k * width;
            bytes.seek(at);
            const std::uint64_t old = bytes.uintBE(width);
            const std::int64_t moved = chunkOffset(old);
            // A 32-bit table keeps its width, because turning it into a 64-bit one would change
            // the size of moov after the layout is fixed.
            if (width == 4 && moved > 0xFFFFFFFF) throw FormatNotKept("a track's samples would lie too far");
            for (int j = 0; j < width; ++j)
                out[at - table.range.lower + j] =
                    static_cast<std::uint8_t>(static_cast<std::uint64_t>(moved) >> (8 * (width - 1 - j)));
        }
        return out;
    }

    std::int64_t chunkOffset(std::uint64_t old) const {
        // Tested while the value is still unsigned, so an offset above the signed range is refused
        // before the conversion below.
        if (old >= static_cast<std::uint64_t>(view_.size())) refuse("HEIF chunk offset outside the file");
        const auto x = static_cast<std::int64_t>(old);
        const std::size_t at = boxAt(x);
        const Box& holder = file_.top[at];
        const auto it = cuts_.find(at);
        const bool cut = it != cuts_.end() && it->second.holds(x);
        // The offset must point into the body of a box whose bytes are carried over. A position in
        // a cut, in a header, or in meta or moov has no matching place in the copy.
        if (cut || dropped_[at] || x < holder.body || (file_.meta && at == *file_.meta) || holder.type == "moov")
            throw FormatNotKept("a track's samples lie in bytes the copy removes or rewrites");
        return map_(x);
    }

    ByteSpan bytes_;
    ByteView view_;
    heif::File file_;
    Policy policy_;
    std::set<std::uint32_t> removed_;
    std::vector<bool> dropped_;  // per top-level box
    bool movieMetadataDropped_ = false;
    std::string notice_;
    // Set by decide() only when there is a notice to write; the later steps test it to know
    // whether the extra item exists.
    std::optional<std::uint32_t> noticeId_;
    std::int64_t noticeOffset_ = 0;
    std::map<std::size_t, Cuts> cuts_;  // top-level mdat → what is cut out of its body
    Cuts idatCuts_;
    // Filled and sealed by layout(); offsets looked up earlier are provisional.
    OffsetMap map_;
};

}  // namespace

Bytes keepHEIF(ByteSpan file, Policy policy) { return HeifCleaner(file, policy).run(); }

}  // namespace NimbrelEngine
