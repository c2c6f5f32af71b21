// The check of a HEIF-family clean copy: every image item of the original is in it exactly as it
// was (coded bytes, properties, references among images) and the primary item is the same.
#include <algorithm>
#include <cstring>
#include <map>

#include "KeepFormat.h"
#include "ModuleTable.h"
#include "containers/Containers.h"
#include "containers/Heif.h"

namespace NimbrelEngine {

namespace {

// Whether the items' data, each the concatenation of its extents, are equal, without joining them.
bool sameData(const heif::File& a, const heif::Item& x, const heif::File& b, const heif::Item& y) {
    // Two positions move through the extent lists independently, because the copy may split an
    // item differently. Extents of 10 and 20 bytes against a single one of 30 are compared as 10
    // bytes, then 20.
    std::size_t i = 0, j = 0;
    std::int64_t atX = 0, atY = 0;  // inside the current extent of each
    while (true) {
        while (i < x.extents.size() && atX == x.extents[i].range.size()) ++i, atX = 0;
        while (j < y.extents.size() && atY == y.extents[j].range.size()) ++j, atY = 0;
        // When one side runs out, the data are equal only if the other has run out too; otherwise
        // one is merely the start of the other.
        if (i == x.extents.size() || j == y.extents.size()) return i == x.extents.size() && j == y.extents.size();
        const ByteRange& ex = x.extents[i].range;
        const ByteRange& ey = y.extents[j].range;
        // Never 0, since the loops above have stepped over finished and empty extents, so each
        // round makes progress.
        const std::int64_t n = std::min(ex.size() - atX, ey.size() - atY);
        const ByteSpan px = heif::bytesOf(a.bytes, {ex.lower + atX, ex.lower + atX + n}).span();
        const ByteSpan py = heif::bytesOf(b.bytes, {ey.lower + atY, ey.lower + atY + n}).span();
        if (std::memcmp(px.data(), py.data(), static_cast<std::size_t>(n)) != 0) return false;
        atX += n;
        atY += n;
    }
}

// Properties are compared by the bytes of their whole box and not by index, so the order inside
// ipco does not matter.
struct Property {
    ByteSpan bytes;
    bool essential;
};

using ImageReferences = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;

// Each item's references to image items, in order, each with its type.
std::map<std::uint32_t, ImageReferences> imageReferences(const heif::File& f) {
    std::map<std::uint32_t, ImageReferences> out;
    for (const heif::Reference& ref : f.m.references) {
        std::vector<std::uint32_t> to;
        for (const std::uint32_t target : ref.to) {
            // Targets that are metadata, or that name no item, are left out: cleaning may drop
            // them from a reference without changing the image.
            const heif::Item* item = f.item(target);
            if (item && !item->metadata()) to.push_back(target);
        }
        if (!to.empty()) out[ref.from].emplace_back(ref.type, std::move(to));
    }
    return out;
}

// Each item's properties, in association order.
std::map<std::uint32_t, std::vector<Property>> propertiesOf(const heif::File& f) {
    std::map<std::uint32_t, std::vector<Property>> out;
    for (const heif::PropertyMap& map : f.m.maps)
        for (const heif::ItemProperties& entry : map.entries) {
            std::vector<Property>& list = out[entry.item];
            for (const heif::Association& a : entry.associations) {
                if (a.index == 0) {
                    // Index 0 names no property, but it still takes a place in the list, so the
                    // order and the essential mark are compared as well.
                    list.push_back({{}, a.essential});
                    continue;
                }
                // Indices count from 1, and readFile() has already refused any beyond the last
                // property.
                const heif::Box& p = f.m.properties[a.index - 1];
                list.push_back({heif::bytesOf(f.bytes, p.range).span(), a.essential});
            }
        }
    return out;
}

}  // namespace

std::optional<std::string> heifImagesChanged(ByteSpan file, ByteSpan copy) {
    // Read outside the try block: a failure here concerns the original and goes to the caller,
    // while an ImageError from the copy becomes a reason.
    const heif::File a = heif::readFile(file);
    heif::File b;
    try {
        b = heif::readFile(copy);
    } catch (const MissingModule&) {
        throw;
    } catch (const ImageError&) {
        return "the copy's boxes could not be read back";
    }
    // Two files that both name no primary item count as equal.
    if (a.m.primary != b.m.primary) return "the copy names another primary image";
    const auto propertiesA = propertiesOf(a), propertiesB = propertiesOf(b);
    const auto referencesA = imageReferences(a), referencesB = imageReferences(b);
    // An item without an entry yields an empty list, so having no entry and having an empty one
    // compare as the same.
    auto of = [](const auto& map, std::uint32_t id) {
        const auto it = map.find(id);
        return it == map.end() ? typename std::decay_t<decltype(map)>::mapped_type{} : it->second;
    };
    for (const heif::Item& x : a.items) {
        if (x.metadata()) continue;
        const heif::Item* y = b.item(x.id);
        const std::string which = "its " + x.type + " item " + std::to_string(x.id);
        if (!y || y->type != x.type || y->metadata()) return which + " is not in the copy";
        if (y->hidden != x.hidden) return which + " is shown differently in the copy";
        if (!sameData(a, x, b, *y)) return which + " has other data in the copy";
        const auto px = of(propertiesA, x.id), py = of(propertiesB, y->id);
        const bool sameProperties = std::ranges::equal(px, py, [](const Property& p, const Property& q) {
            return p.essential == q.essential && std::ranges::equal(p.bytes, q.bytes);
        });
        if (!sameProperties) return which + " has other properties in the copy";
        if (of(referencesA, x.id) != of(referencesB, y->id)) return which + " has other references in the copy";
    }
    return std::nullopt;
}

}  // namespace NimbrelEngine
