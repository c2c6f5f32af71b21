// The window's icons by meaning: a monochrome icon from the desktop's icon theme when it has one,
// else our bundled drawing, tinted with the colour the caller asks for.
#pragma once

#include <QColor>
#include <QIcon>

enum class Symbol {
    mark,        // the app's mark in the header
    addFiles,    // "Add files or folder"
    photo,       // a queue row
    checkmark,   // the selected queue row
    viewfinder,  // "Load Sample AI Photo" in the empty panel
    drive,       // "Files are processed on this device."
    // The marks of a queue row: one per risk a file carries, and one for a file that cannot be
    // read or cleaned.
    provenance,
    prompt,
    gps,
    serial,
    problem,
};

namespace Symbols {

// The icon drawn in `tint`; its disabled form is the same shape, faded.
QIcon icon(Symbol symbol, const QColor& tint);
// The bundled drawing alone (no theme lookup), for checks that every symbol has one.
QIcon bundled(Symbol symbol);
// The application's own icon: the installed theme icon, else the bundled drawing.
QIcon appIcon();

}  // namespace Symbols
