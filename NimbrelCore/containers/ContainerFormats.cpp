// The table of walked containers: the one place that maps a kind to its reader and writers.
#include <array>
#include <stdexcept>

#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

bool isPNG(ByteView file) { return file.matches(0, std::string_view("\x89PNG\r\n\x1a\n", 8)); }

// Nothing after the start-of-image marker is looked at.
bool isJPEG(ByteView file) { return file.matches(0, "\xFF\xD8"); }

// The RIFF size (bytes 4 to 7) plays no part in recognition.
bool isWebP(ByteView file) { return file.matches(0, "RIFF") && file.matches(8, "WEBP"); }

// In the order of ContainerKind.
constexpr std::array<ContainerFormat, 3> formats = {{
    {ContainerKind::png, "PNG", "png", isPNG, readPNGParts, pngCopyrightUnit, nullptr, nullptr, markPNGHiddenText,
     erasePNGHiddenText},
    {ContainerKind::jpeg, "JPEG", "jpg", isJPEG, readJPEGParts, jpegCopyrightUnit, nullptr, jpegUnitsAlwaysDropped,
     nullptr, nullptr},
    {ContainerKind::webp, "WebP", "webp", isWebP, readWebPParts, webpCopyrightUnit, finishWebPCopy, nullptr,
     markWebPHiddenText, eraseWebPHiddenText},
}};
static_assert(formats[0].kind == ContainerKind::png && formats[1].kind == ContainerKind::jpeg &&
              formats[2].kind == ContainerKind::webp);

}  // namespace

const ContainerFormat* recogniseContainer(ByteView file) {
    for (const ContainerFormat& format : formats)
        if (format.recognises(file)) return &format;
    return nullptr;
}

const ContainerFormat& containerFormat(ContainerKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= formats.size()) throw std::logic_error("no such container kind");
    return formats[index];
}

}  // namespace NimbrelEngine
