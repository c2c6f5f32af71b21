// The list of the window's keyboard shortcuts (F1), read from its actions so it never drifts
// from what the keys do. It does not block the window; asking again brings the open one forward.
#pragma once

#include <QList>

class QAction;
class QWidget;

namespace ShortcutsDialog {

void show(QWidget* parent, const QList<QAction*>& actions);

}  // namespace ShortcutsDialog
