// What opening a HEIF-family file will cost libheif, measured on the bytes before it sees them:
// libheif builds a record for every item and extent and copies every metadata item (Exif, XMP,
// other MIME and URI items) into memory when it opens the file, and the fallback reads each one
// again for every image it describes, so items sharing one large extent would inflate without
// bound. Only the boxes that say so are read: top-level boxes, then iinf, iloc and iref in meta.
#include <algorithm>
#include <map>

#include "ByteView.h"
#include "Limits.h"
#include "codec/CodecParts.h"

namespace NimbrelEngine::codec {

namespace {

struct Box {
    std::string_view type;
    ByteView body;  // after the size, type and any 64-bit size
};

// The boxes of `view` in order; stops at the first that does not fit.
std::vector<Box> boxes(ByteView view) {
    std::vector<Box> out;
    std::int64_t at = 0;
    while (view.contains(at, 8)) {
        const auto size32 = view.u32be(at);
        const auto sub = view.sub(at + 4, 4);
        if (!size32 || !sub) break;
        std::int64_t header = 8, size = *size32;
        if (size == 1) {
            const auto high = view.u32be(at + 8), low = view.u32be(at + 12);
            if (!high || !low || *high > 0x7FFFFFFFu) break;
            size = static_cast<std::int64_t>(std::uint64_t(*high) << 32 | *low);
            header = 16;
        } else if (size == 0) {
            size = view.size() - at;
        }
        const auto body = view.sub(at + header, size - header);
        if (size < header || !body) break;
        out.push_back({sub->text(), *body});
        at += size;
    }
    return out;
}

// Reads fields of 0 to 8 bytes in order; a read past the end sets `ok` false.
struct Cursor {
    ByteView view;
    std::int64_t at = 0;
    bool ok = true;

    std::uint64_t take(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const auto b = view.u8(at + i);
            if (!b) {
                ok = false;
                return 0;
            }
            v = v << 8 | *b;
        }
        at += bytes;
        return v;
    }
};

class ItemCost {
public:
    explicit ItemCost(std::int64_t fileBytes) : fileBytes_(fileBytes) {}

    void meta(ByteView body) {
        const auto children = body.from(4);  // version and flags
        if (!children) return;
        const auto list = boxes(*children);
        for (const Box& b : list)
            if (b.type == "iinf") itemInfo(b.body);
        for (const Box& b : list)
            if (b.type == "iref") references(b.body);
        for (const Box& b : list)
            if (b.type == "iloc") locations(b.body);
    }

private:
    void itemInfo(ByteView body) {
        Cursor c{body};
        const auto version = c.take(1);
        c.take(3);
        c.take(version == 0 ? 2 : 4);  // the entry count; only entries that are there count
        const auto rest = body.from(c.at);
        if (!c.ok || !rest) return;
        for (const Box& infe : boxes(*rest)) {
            if (infe.type != "infe") continue;
            cap(items_, 1);
            Cursor e{infe.body};
            const auto v = e.take(1);
            e.take(3);
            if (v < 2) continue;
            const auto id = e.take(v == 2 ? 2 : 4);
            e.take(2);  // protection index
            const auto type = e.view.sub(e.at, 4);
            if (e.ok && type && (type->matches(0, "Exif") || type->matches(0, "mime") || type->matches(0, "uri ")))
                metadata_[id] = 0;
        }
    }

    // An item described by several images is read once for each of them.
    void references(ByteView body) {
        Cursor c{body};
        const auto version = c.take(1);
        c.take(3);
        const auto rest = body.from(c.at);
        if (!c.ok || !rest) return;
        const int idBytes = version == 0 ? 2 : 4;
        for (const Box& ref : boxes(*rest)) {
            if (ref.type != "cdsc") continue;
            Cursor r{ref.body};
            const auto from = r.take(idBytes);
            const auto declared = r.take(2);
            // Only references that are there count.
            const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(declared), (r.view.size() - r.at) / idBytes);
            if (!r.ok || n <= 0) continue;
            cap(references_, n);
            const auto it = metadata_.find(from);
            if (it != metadata_.end()) it->second += n;
        }
    }

    void locations(ByteView body) {
        Cursor c{body};
        const auto version = c.take(1);
        c.take(3);
        const auto sizes = c.take(2);
        const int offsetSize = static_cast<int>(sizes >> 12 & 15), lengthSize = static_cast<int>(sizes >> 8 & 15);
        const int baseSize = static_cast<int>(sizes >> 4 & 15);
        const int indexSize = version >= 1 ? static_cast<int>(sizes & 15) : 0;
        const auto items = c.take(version < 2 ? 2 : 4);
        std::int64_t located = 0;
        for (std::uint64_t i = 0; c.ok && i < items; ++i) {
            const auto id = c.take(version < 2 ? 2 : 4);
            if (version >= 1) c.take(2);  // construction method
            c.take(2);                    // data reference index
            c.take(baseSize);
            const auto extents = c.take(2);
            if (!c.ok) break;
            cap(located, 1);
            std::int64_t bytes = 0;
            for (std::uint64_t k = 0; c.ok && k < extents; ++k) {
                c.take(indexSize);
                const auto offset = c.take(offsetSize);
                const auto length = c.take(lengthSize);
                if (!c.ok) break;
                cap(extents_, 1);
                // A length of 0 is the rest of the file from the offset.
                const auto rest = offset < static_cast<std::uint64_t>(fileBytes_) ? fileBytes_ - static_cast<std::int64_t>(offset) : 0;
                bytes += length == 0 ? rest : static_cast<std::int64_t>(std::min<std::uint64_t>(length, fileBytes_));
                if (bytes > fileBytes_) bytes = fileBytes_;
            }
            const auto it = metadata_.find(id);
            if (it != metadata_.end()) charge(bytes, it->second);
        }
    }

    static void cap(std::int64_t& counter, std::int64_t n) {
        counter += n;
        if (counter > limits::heifItems) throw ImageError(ImageError::large);
    }

    void charge(std::int64_t bytes, std::int64_t readers) {
        // Copied once when the file opens, then scanned for each image the item describes.
        copiedBytes_ += bytes;
        scannedBytes_ += bytes * std::max<std::int64_t>(readers, 1);
        if (copiedBytes_ > fileBytes_ + limits::fallbackSharedMetadataBytes ||
            scannedBytes_ > limits::fallbackScannedBytes)
            throw ImageError(ImageError::large);
    }

    std::int64_t fileBytes_;
    std::map<std::uint64_t, std::int64_t> metadata_;  // metadata item → images it describes
    std::int64_t items_ = 0;
    std::int64_t references_ = 0;
    std::int64_t extents_ = 0;
    std::int64_t copiedBytes_ = 0;
    std::int64_t scannedBytes_ = 0;
};

}  // namespace

void checkHEIFItems(ByteSpan file) {
    const ByteView view(file);
    ItemCost cost(view.size());
    for (const Box& b : boxes(view))
        if (b.type == "meta") return cost.meta(b.body);
}

}  // namespace NimbrelEngine::codec
