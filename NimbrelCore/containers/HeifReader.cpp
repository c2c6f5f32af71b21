// HEIC, HEIF and AVIF files walked as ISO base media boxes and items.
#include <algorithm>
#include <array>
#include <string_view>

#include "KeepFormat.h"
#include "Limits.h"
#include "analysis/Vocabulary.h"
#include "containers/Containers.h"
#include "containers/Heif.h"

namespace NimbrelEngine {

namespace {

// Brands of still images and image sequences coded with HEVC, AV1, AVC, VVC, JPEG and
// uncompressed samples, and the structural brands they list.
constexpr std::array<std::string_view, 24> heifBrands{"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs",
                                                      "mif1", "mif2", "mif3", "msf1", "avif", "avis", "avio", "miaf",
                                                      "MiHE", "MiHA", "MiHB", "MiPr", "avci", "avcs", "vvic", "jpeg"};

constexpr std::string_view xmpUuid{"\xbe\x7a\xcf\xcb\x97\xa9\x42\xe8\x9c\x71\x99\x94\x91\xe3\xaf\xac", 16};

bool heifBrand(ByteView brand) {
    return std::ranges::any_of(heifBrands, [&](std::string_view b) { return brand.matches(0, b); });
}

// Top-level boxes that describe the images; every other one is metadata.
bool structural(std::string_view type) {
    return type == "ftyp" || type == "moov" || type == "moof" || type == "mfra" || type == "sidx" || type == "styp" ||
           type == "pdin" || type == "mdat";
}

}  // namespace

namespace heif {

Part boxPart(ByteView file, const Box& box) {
    Part part{box.range, box.type, Role::image, {}, {}, {}, {}};
    if (structural(box.type)) return part;
    part.role = Role::metadata;
    if (isManifestStoreUuid(box)) {
        part.name = "C2PA manifest store";
        part.risks.insert(Risk::provenance);
        return part;
    }
    const ByteSpan body = bytesOf(file, box.bodyRange()).span();
    part.risks = scanText(decodeText(body));
    if (holdsManifestStore(body)) part.risks.insert(Risk::provenance);
    // An XMP packet kept in a box of its own, as some writers of the MP4 family do.
    if (box.type == "uuid" && box.usertype == xmpUuid) {
        part.name = "XMP";
        part.copyright = xmpRights(body);
    }
    return part;
}

Part movieMetadataPart(ByteView file, const Box& box) {
    const ByteSpan body = bytesOf(file, box.bodyRange()).span();
    Part part{box.range, "moov " + box.type, Role::metadata, scanText(decodeText(body)), {}, {}, {}};
    if (holdsManifestStore(body)) part.risks.insert(Risk::provenance);
    return part;
}

}  // namespace heif

bool recognisesHEIF(ByteView file) {
    if (!file.matches(4, "ftyp")) return false;
    const auto size = file.u32be(0);
    if (!size || *size < 16 || *size % 4 != 0 || !file.contains(0, *size)) return false;
    for (std::int64_t at = 8; at < *size; at += 4) {
        if (at == 12) continue;  // the minor version
        if (heifBrand(file.sub(at, 4).value_or(ByteView{}))) return true;
    }
    return false;
}

std::vector<Part> readHEIFParts(ByteSpan bytes) {
    const heif::File file = heif::readFile(bytes);
    const ByteView view(bytes);
    std::vector<Part> parts;
    auto add = [&](ByteRange range, std::string name, Role role) -> Part& {
        if (static_cast<std::int64_t>(parts.size()) >= limits::maxParts) throw ImageError(ImageError::large);
        return parts.emplace_back(Part{range, std::move(name), role, {}, {}, {}, {}});
    };
    for (std::size_t i = 0; i < file.top.size(); ++i) {
        const heif::Box& box = file.top[i];
        if (file.meta && i == *file.meta) {
            for (const heif::Box& child : file.m.children) add(child.range, child.type, Role::image);
            continue;
        }
        if (static_cast<std::int64_t>(parts.size()) >= limits::maxParts) throw ImageError(ImageError::large);
        parts.push_back(heif::boxPart(view, box));
        if (box.type != "moov") continue;
        // A sequence's own metadata: the cleaner drops it with the items it may repeat.
        for (const heif::Box& inner : heif::movieMetadata(view, box)) {
            if (static_cast<std::int64_t>(parts.size()) >= limits::maxParts) throw ImageError(ImageError::large);
            parts.push_back(heif::movieMetadataPart(view, inner));
        }
    }
    for (const heif::Item& item : file.items) {
        for (const heif::Extent& e : item.extents) {
            Part& part = add(e.range, item.partName(), item.role);
            part.risks = item.risks;
            part.copyright = item.copyright;
            part.group = item.id;
        }
    }
    std::ranges::stable_sort(parts, {}, [](const Part& p) { return p.range.lower; });
    return parts;
}

}  // namespace NimbrelEngine
