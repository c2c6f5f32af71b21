// The sentences that name the one file a failure concerns, and the window's plain wording for the
// codec fallback's refusals. The engine's own sentences stay what the command line and the audit
// files say; the window says what happens in words a Linux user knows.
#pragma once

#include <cstdint>

#include <QList>
#include <QString>

#include "nimbrel/NimbrelEngine.h"

namespace FailureText {

// "IMG_0042.jpg: The file is damaged or its container is unsupported."
QString named(const QString& fileName, const QString& description);

// A file refused for its size, with the size it has.
struct Oversize {
    QString name;
    std::int64_t bytes = 0;
};
// "IMG_9.tif is 210 MB; files up to 192 MiB can be inspected." One sentence for several files:
// "a.tif (210 MB) and b.tif (300 MB) are too large; files up to 192 MiB can be inspected."
QString tooLarge(const QList<Oversize>& files);

// The reason an engine failure gives for one file, as the window says it: the codec fallback's
// refusals in plain words naming the file's format ("choose Keep Copyright/ICC Only or Full
// Zero-Trace Strip to save a TIFF copy of a HEIC file."), any other reason unchanged.
QString plain(const NimbrelEngine::ImageError& error, const QString& fileName);

// A failure's description as the window shows it: a description that names a file the way
// `named` does and carries a codec fallback refusal becomes the plain wording, named; any other
// description is returned unchanged.
QString forWindow(const QString& description);

}  // namespace FailureText
