// HEIF-family files for tests: a real encoded file taken apart into items, properties and
// references (through the engine's own walk), then written anew with items, boxes and layouts added
// (metadata before the images, data inside idat, extents shared between items).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bytes.h"
#include "containers/Heif.h"

namespace nimbrel::test {

// heifPlanOf fills this by position, so adding or reordering fields means changing its initialiser
// too.
struct PlannedItem {
    std::uint32_t id = 0;
    std::string type;
    std::string contentType;  // "mime" items
    Bytes data;
    bool hidden = false;
    // Needs ilocVersion 1 or higher: version 0 has no field telling a reader that the offset
    // counts from idat.
    bool inIdat = false;
    // Data written nowhere: the item's extent is that of this other item (placed before it).
    std::optional<std::uint32_t> sharesWith;
    std::vector<std::pair<bool, std::uint16_t>> properties;  // essential, ipco index from 1
};

struct PlannedReference {
    std::string type;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// An editable description of a file: heifPlanOf fills it, a test changes it, HeifWriter turns it
// into bytes. Items refer to properties by position, so append new ones at the end; inserting one
// earlier shifts the indices already in use. Item ids must fit 16 bits, as most boxes are written
// with 2-byte ids.
struct HeifPlan {
    std::string brand = "heic";
    std::vector<Bytes> properties;  // whole ipco boxes
    std::vector<PlannedItem> items;
    std::vector<PlannedReference> references;
    std::uint32_t primary = 0;
    std::vector<Bytes> afterMeta;  // top-level boxes between meta and mdat
    std::vector<Bytes> atEnd;      // top-level boxes after mdat
    int ilocVersion = 1;

    // The reference points into the items vector, so adding an item may invalidate it.
    PlannedItem& item(std::uint32_t id) {
        for (PlannedItem& i : items)
            if (i.id == id) return i;
        throw std::logic_error("no such item");
    }
    // One above the highest id, so gaps are not reused: ids 1 and 5 give 6, an empty plan gives 1.
    std::uint32_t nextId() const {
        std::uint32_t id = 0;
        for (const PlannedItem& i : items) id = std::max(id, i.id);
        return id + 1;
    }
};

// The items, properties and references of a real file, in its order.
inline HeifPlan heifPlanOf(const Bytes& file) {
    const NimbrelEngine::heif::File f = NimbrelEngine::heif::readFile(file);
    HeifPlan plan;
    // The major brand follows the 4-byte size and 4-byte type of the leading ftyp box.
    plan.brand = std::string(reinterpret_cast<const char*>(file.data()) + 8, 4);
    for (const auto& p : f.m.properties)
        plan.properties.emplace_back(file.begin() + p.range.lower, file.begin() + p.range.upper);
    for (const auto& i : f.items) {
        PlannedItem item{i.id, i.type, i.contentType, {}, i.hidden, false, std::nullopt, {}};
        // Extents are joined in order, so an item stored in several pieces is written back as one.
        // Extents shared in the source become separate copies, and idat data moves to mdat, until
        // a test sets sharesWith or inIdat.
        for (const auto& e : i.extents)
            item.data.insert(item.data.end(), file.begin() + e.range.lower, file.begin() + e.range.upper);
        for (const auto& map : f.m.maps)
            for (const auto& entry : map.entries)
                if (entry.item == i.id)
                    for (const auto& a : entry.associations) item.properties.emplace_back(a.essential, a.index);
        plan.items.push_back(std::move(item));
    }
    for (const auto& r : f.m.references) plan.references.push_back({r.type, r.from, r.to});
    plan.primary = f.m.primary.value_or(0);
    return plan;
}

class HeifWriter {
public:
    // Works in two passes because iloc, which comes before mdat, needs the position of mdat. The
    // first pass yields the file's length, the second derives the real offsets from it.
    static Bytes write(const HeifPlan& plan) {
        // Offsets are 4-byte fields: the file is as long whatever they hold.
        const Bytes draft = file(plan, nullptr);
        return file(plan, &draft);
    }

private:
    static Bytes file(const HeifPlan& plan, const Bytes* draft) {
        Bytes ftyp;
        append(ftyp, bytesOf(plan.brand));
        putBE(ftyp, 0, 4);
        append(ftyp, bytesOf("mif1"));
        append(ftyp, bytesOf(plan.brand));
        Bytes out = heifBox("ftyp", ftyp);

        // Where each item's data goes: mdat body or idat body, in item order.
        std::vector<std::int64_t> at(plan.items.size());
        Bytes mdatBody, idatBody;
        for (std::size_t k = 0; k < plan.items.size(); ++k) {
            const PlannedItem& item = plan.items[k];
            if (item.sharesWith) continue;
            Bytes& body = item.inIdat ? idatBody : mdatBody;
            at[k] = static_cast<std::int64_t>(body.size());
            append(body, item.data);
        }
        // A separate pass, since an item may share with one listed after it. Only one step is
        // followed, so the other item must hold its own data.
        for (std::size_t k = 0; k < plan.items.size(); ++k) {
            if (!plan.items[k].sharesWith) continue;
            for (std::size_t j = 0; j < plan.items.size(); ++j)
                if (plan.items[j].id == *plan.items[k].sharesWith) at[k] = at[j];
        }

        std::int64_t mdatStart = 0;
        if (draft) {
            // Counts back from the end of the draft to the mdat header. With a draft of 1000
            // bytes, a body of 200 and one 50-byte box at the end, mdat starts at 1000 - 8 - 200 -
            // 50 = 742 and its data at 750.
            mdatStart = static_cast<std::int64_t>(draft->size()) - 8 - static_cast<std::int64_t>(mdatBody.size());
            for (const Bytes& b : plan.atEnd) mdatStart -= static_cast<std::int64_t>(b.size());
        }

        Bytes meta;
        // Version and flags of meta, written here because heifBox adds only size and type.
        putBE(meta, 0, 4);
        Bytes hdlr;
        putBE(hdlr, 0, 4);
        append(hdlr, bytesOf("pict"));
        hdlr.insert(hdlr.end(), 12, 0);  // reserved
        hdlr.push_back(0);
        append(meta, heifFullBox("hdlr", 0, 0, hdlr));
        Bytes pitm;
        putBE(pitm, plan.primary, 2);
        append(meta, heifFullBox("pitm", 0, 0, pitm));

        Bytes iinf;
        putBE(iinf, plan.items.size(), 2);
        for (const PlannedItem& item : plan.items) {
            Bytes infe;
            putBE(infe, item.id, 2);
            putBE(infe, 0, 2);
            append(infe, bytesOf(item.type));
            infe.push_back(0);
            if (item.type == "mime") {
                append(infe, bytesOf(item.contentType));
                infe.push_back(0);
            }
            append(iinf, heifFullBox("infe", 2, item.hidden ? 1 : 0, infe));
        }
        append(meta, heifFullBox("iinf", 0, 0, iinf));

        Bytes iloc;
        // Offsets and lengths take 4 bytes each; the next byte gives base offsets and extent
        // indices a size of 0, so neither is written below.
        iloc.push_back(0x44);
        iloc.push_back(0x00);
        putBE(iloc, plan.items.size(), plan.ilocVersion < 2 ? 2 : 4);
        for (std::size_t k = 0; k < plan.items.size(); ++k) {
            const PlannedItem& item = plan.items[k];
            const PlannedItem* owner = &item;
            if (item.sharesWith)
                for (const PlannedItem& other : plan.items)
                    if (other.id == *item.sharesWith) owner = &other;
            putBE(iloc, item.id, plan.ilocVersion < 2 ? 2 : 4);
            // Construction method: 1 counts the offset from the start of the idat body, 0 from the
            // start of the file.
            if (plan.ilocVersion >= 1) putBE(iloc, owner->inIdat ? 1 : 0, 2);
            // Data reference 0 means this same file; the 1 after it is the extent count.
            putBE(iloc, 0, 2);
            putBE(iloc, 1, 2);
            putBE(iloc, static_cast<std::uint64_t>(owner->inIdat ? at[k] : mdatStart + 8 + at[k]), 4);
            // The length is the owner's, so data set on a sharing item is ignored.
            putBE(iloc, owner->data.size(), 4);
        }
        append(meta, heifFullBox("iloc", plan.ilocVersion, 0, iloc));

        if (!plan.references.empty()) {
            Bytes iref;
            for (const PlannedReference& r : plan.references) {
                Bytes single;
                putBE(single, r.from, 2);
                putBE(single, r.to.size(), 2);
                for (const std::uint32_t to : r.to) putBE(single, to, 2);
                append(iref, heifBox(r.type, single));
            }
            append(meta, heifFullBox("iref", 0, 0, iref));
        }

        Bytes ipco;
        for (const Bytes& p : plan.properties) append(ipco, p);
        Bytes ipma;
        std::uint32_t entries = 0;
        Bytes list;
        for (const PlannedItem& item : plan.items) {
            // Items without properties get no entry, so entries can be lower than the item count
            // and is written once the list is complete.
            if (item.properties.empty()) continue;
            ++entries;
            putBE(list, item.id, 2);
            list.push_back(static_cast<std::uint8_t>(item.properties.size()));
            // One byte per association: the top bit marks it essential, the other seven hold the
            // index, so essential property 3 becomes 0x83. Indices must stay at 127 or below.
            for (const auto& [essential, index] : item.properties)
                list.push_back(static_cast<std::uint8_t>((essential ? 0x80 : 0) | index));
        }
        putBE(ipma, entries, 4);
        append(ipma, list);
        append(meta, heifBox("iprp", join({heifBox("ipco", ipco), heifFullBox("ipma", 0, 0, ipma)})));
        if (!idatBody.empty()) append(meta, heifBox("idat", idatBody));

        append(out, heifBox("meta", meta));
        for (const Bytes& b : plan.afterMeta) append(out, b);
        // Written even when empty, as mdatStart counts on its 8-byte header.
        append(out, heifBox("mdat", mdatBody));
        for (const Bytes& b : plan.atEnd) append(out, b);
        return out;
    }
};

}  // namespace nimbrel::test
