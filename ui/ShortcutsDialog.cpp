/*
 * Reads the actions' shortcuts and texts once, when the dialog is built, and lays them out as a
 * grid of keys and names. While a dialog is open under the same parent, a further call raises it
 * without reading the actions again.
 */
#include "ShortcutsDialog.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ShortcutsDialog {

void show(QWidget* parent, const QList<QAction*>& actions) {
    const QString name = QStringLiteral("shortcutsDialog");
    // The object name is how the open dialog is found, so parent must not be null.
    // WA_DeleteOnClose below removes the dialog once closed, and the next call builds a new one.
    if (auto* open = parent->findChild<QDialog*>(name)) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const QAction* action : actions) {
        QStringList keys;
        for (const QKeySequence& sequence : action->shortcuts()) keys << sequence.toString(QKeySequence::NativeText);
        // Skipped before row advances, so actions without keys leave no empty line.
        if (keys.isEmpty()) continue;
        auto* keyLabel = new QLabel(keys.join(QStringLiteral(", ")), dialog);
        QFont bold = keyLabel->font();
        bold.setBold(true);
        keyLabel->setFont(bold);
        // Menu texts may end in an ellipsis, which is dropped here: "Open…" becomes "Open".
        auto* what = new QLabel(QString(action->text()).remove(QChar(u'\u2026')), dialog);
        keyLabel->setTextFormat(Qt::PlainText);
        what->setTextFormat(Qt::PlainText);
        grid->addWidget(keyLabel, row, 0);
        grid->addWidget(what, row, 1);
        ++row;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so its click arrives as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* column = new QVBoxLayout(dialog);
    column->addLayout(grid);
    column->addWidget(buttons);
    dialog->show();
}

}  // namespace ShortcutsDialog
