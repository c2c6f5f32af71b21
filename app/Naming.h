// How the export names what it writes.
#pragma once

#include <functional>

#include <QString>

namespace LocalFiles {

// The entry's name without its last extension, + "-clean": holiday.final.png gives
// holiday.final-clean, README gives README-clean. A leading dot does not start an extension.
QString cleanBase(const QString& entryName);

// The most bytes a file name may take on the disk (NAME_MAX).
inline constexpr qsizetype maxNameBytes = 255;

// base.extension, or the first of "base 2.extension", "base 3.extension", ... for which `taken`
// is false. A name longer than maxNameBytes once encoded is shortened: the end of `base` is cut
// between two characters, keeping a trailing "-clean", the " N" and the extension.
QString freeFileName(const QString& base, const QString& extension,
                     const std::function<bool(const QString& fileName)>& taken);

// The name without its last extension, and that extension (empty when there is none).
QString stem(const QString& fileName);
QString extension(const QString& fileName);

}  // namespace LocalFiles
