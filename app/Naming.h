// How the export names what it writes.
#pragma once

#include <functional>

#include <QString>

namespace LocalFiles {

// The entry's name without its last extension, + "-clean": holiday.final.png gives
// holiday.final-clean, README gives README-clean. A leading dot does not start an extension.
QString cleanBase(const QString& entryName);

// base.extension, or the first of "base 2.extension", "base 3.extension", ... for which `taken`
// is false.
QString freeFileName(const QString& base, const QString& extension,
                     const std::function<bool(const QString& fileName)>& taken);

// The name without its last extension, and that extension (empty when there is none).
QString stem(const QString& fileName);
QString extension(const QString& fileName);

}  // namespace LocalFiles
