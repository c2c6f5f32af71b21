// Turns dragged or pasted data into the local file and folder paths it names.
#pragma once

#include <QStringList>

class QMimeData;

namespace DropLocations {

// The local paths of the data's "text/uri-list", in order; links to anything but a local file
// are left out. Empty when the data names no local location at all.
QStringList of(const QMimeData* data);

}  // namespace DropLocations
