// Preview images: Qt's image readers for PNG, JPEG, WebP and TIFF; the engine's codec for the
// HEIF family, which Qt does not read.
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <mutex>

#include "LocalFiles.h"
#include "nimbrel/Thumbnail.h"

namespace LocalFiles {

namespace {

// A file claiming more pixels than this gets no preview, whatever its reader could scale.
constexpr std::int64_t previewSourcePixels = 16384LL * 16384LL;
// No single image buffer of a preview decode may exceed this (Qt's allocation limit).
constexpr int previewAllocationMB = 256;

std::optional<QImage> fittedPreview(QImage image) {
    if (image.isNull()) return std::nullopt;
    if (image.width() > previewSize || image.height() > previewSize)
        image = image.scaled(previewSize, previewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QImage> heifPreview(NimbrelEngine::ByteSpan bytes) {
    const auto decoded = NimbrelEngine::heifThumbnail(bytes, previewSize);
    if (!decoded || decoded->width <= 0 || decoded->height <= 0 ||
        static_cast<std::int64_t>(decoded->rgba.size()) != decoded->width * decoded->height * 4)
        return std::nullopt;
    const QImage view(decoded->rgba.data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                      static_cast<qsizetype>(decoded->width * 4), QImage::Format_RGBA8888);
    return fittedPreview(view.copy());
}

}  // namespace

std::optional<QImage> thumbnail(NimbrelEngine::ByteSpan bytes) {
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(previewAllocationMB); });

    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return heifPreview(bytes);

    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::int64_t(size.width()) * size.height() > previewSourcePixels) return std::nullopt;
    // Readers that can decode at a reduced size (JPEG) then never hold the full image.
    if (size.isValid() && (size.width() > previewSize || size.height() > previewSize))
        reader.setScaledSize(size.scaled(previewSize, previewSize, Qt::KeepAspectRatio));
    return fittedPreview(reader.read());
}

}  // namespace LocalFiles
