// Metadata groups of an EXIF/TIFF structure, read by exiv2 with maker notes decoded.
#include <exiv2/exiv2.hpp>

#include <mutex>
#include <shared_mutex>
#include <set>

#include "Limits.h"
#include "codec/CodecParts.h"
#include "codec/ImageCodec.h"

namespace NimbrelEngine::codec {

namespace {

std::mutex xmpToolkitMutex;

void lockXmpToolkit(void* data, bool lock) {
    auto* m = static_cast<std::mutex*>(data);
    if (lock) m->lock();
    else m->unlock();
}

}  // namespace

// exiv2 keeps its log level and the XMP toolkit in process-wide state; both are set once.
void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpToolkitMutex);
    });
}

namespace {

std::shared_mutex namespaceTable;

}  // namespace

Exiv2Decode::Exiv2Decode() {
    prepareExiv2();
    namespaceTable.lock_shared();
}

Exiv2Decode::~Exiv2Decode() {
    namespaceTable.unlock_shared();
    if (!namespaceTable.try_lock()) return;  // another decode runs; it empties the table when done
    Exiv2::XmpProperties::unregisterNs();
    namespaceTable.unlock();
}

namespace {

// Directories that are other pages or reduced images, never metadata of this image.
bool isOtherImage(const std::string& group) {
    return group == "Thumbnail" || group == "Image2" || group == "Image3" || group.rfind("SubImage", 0) == 0 ||
           group.rfind("SubThumb", 0) == 0;
}

std::string groupKey(const std::string& group) {
    if (group == "Image") return std::string(tiffGroupKey);
    if (group == "Photo") return std::string(exifGroupKey);
    if (group == "GPSInfo") return std::string(gpsGroupKey);
    return std::string(auxGroupKey);
}

bool holdsBytesOrText(Exiv2::TypeId type) {
    switch (type) {
    case Exiv2::asciiString:
    case Exiv2::unsignedByte:
    case Exiv2::signedByte:
    case Exiv2::undefined:
    case Exiv2::string:
    case Exiv2::comment:
    case Exiv2::xmpText: return true;
    default: return false;
    }
}

// Short values are printed as exiv2 interprets them; long byte or text values are decoded as
// lossy UTF-8 so their words reach the scan; long number arrays are only counted.
constexpr long printedValueBytes = 4096;

template <typename Datum, typename Container>
std::string valueText(const Datum& datum, const Container& all) {
    const long size = datum.size();
    if (size <= printedValueBytes) {
        try {
            if constexpr (std::is_same_v<Datum, Exiv2::Exifdatum>) return datum.print(&all);
            else return datum.print();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            return {};
        }
    }
    if (holdsBytesOrText(datum.typeId()) && size <= limits::exifTextBytes) {
        Bytes raw(static_cast<std::size_t>(size));
        datum.copy(raw.data(), Exiv2::littleEndian);
        return decodeText(raw);
    }
    std::string summary = "(";
    summary += std::to_string(datum.count());
    summary += " values)";
    return summary;
}

std::string entryName(const Exiv2::Exifdatum& d) {
    try {
        return d.tagName();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return {};
    }
}

// The groups exiv2 reads from the structure, maker notes included.
std::map<std::string, MetadataGroup> exifGroups(ByteSpan tiffStructure, bool wholeTIFFFile) {
    const Exiv2Decode decoding;
    std::map<std::string, MetadataGroup> groups;
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    const auto* data = reinterpret_cast<const Exiv2::byte*>(tiffStructure.data());
    const auto size = static_cast<std::uint32_t>(tiffStructure.size());
    // A structure exiv2 gives up on mid-way still lists what it read before the fault. Running
    // out of memory is no fault of the structure: it is passed on, never taken for "nothing here".
    try {
        if (wholeTIFFFile) Exiv2::TiffParser::decode(exif, iptc, xmp, data, size);
        else Exiv2::ExifParser::decode(exif, data, size);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
    try {
        for (const auto& d : exif) {
            const std::string group = d.groupName();
            if (isOtherImage(group)) continue;
            groups[groupKey(group)].entries.emplace_back(entryName(d), valueText(d, exif));
        }
        for (const auto& d : iptc) {
            groups[std::string(iptcGroupKey)].entries.emplace_back(d.tagName(), valueText(d, iptc));
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
    return groups;
}

}  // namespace

ExifMetadata readExifMetadata(ByteSpan tiffStructure, bool wholeTIFFFile) {
    ExifMetadata result;
    if (tiffStructure.empty() || tiffStructure.size() > static_cast<std::size_t>(maxFileBytes)) return result;
    result.groups = exifGroups(tiffStructure, wholeTIFFFile);
    // Of several copyright tags, the one the EXIF reader settles on.
    result.copyright = readExif(tiffStructure).copyright;
    return result;
}

std::string MetadataGroup::description() const {
    std::string text;
    for (const auto& [name, value] : entries) {
        text += name;
        text += " = ";
        text += value;
        text += '\n';
    }
    return text;
}

}  // namespace NimbrelEngine::codec
