// The window's file dialogs. Each stays in front of the window without blocking it (the queue
// can still be browsed while one is open) and hands the choice to `chosen` only when the user
// confirms; cancelling does nothing. Asking for a dialog that is already open brings it forward.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace FileDialogs {

// Image files, several at once.
void openImages(QWidget* parent, std::function<void(const QStringList&)> chosen);
// One folder, imported with everything in it.
void openFolder(QWidget* parent, std::function<void(const QStringList&)> chosen);
// The folder that receives exported copies; new folders may be made in the dialog.
void chooseExportFolder(QWidget* parent, std::function<void(const QString&)> chosen);

}  // namespace FileDialogs
