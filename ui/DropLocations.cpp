/*
 * Filters the data's URLs in one pass; null data, data without URLs and local URLs with an empty
 * path add nothing.
 */
#include "DropLocations.h"

#include <QMimeData>
#include <QUrl>

namespace DropLocations {

QStringList of(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) paths.append(path);
    }
    return paths;
}

}  // namespace DropLocations
