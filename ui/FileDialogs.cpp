/*
 * Builds non-modal QFileDialogs that report through a callback. Each public function first looks
 * for an open dialog under its own object name; failing that, it makes one, configures it and
 * passes it to openWith, which connects the callback and shows it. The object name is therefore
 * the key that keeps one dialog of each kind per parent, and deletion on close is what frees the
 * key again.
 */
#include "FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "LocalFiles.h"

namespace FileDialogs {

namespace {

QFileDialog* makeDialog(QWidget* parent, const QString& objectName, const QString& title) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setObjectName(objectName);
    // Without deletion on close, a dismissed dialog would remain a child of the parent, and
    // raiseOpen would find that hidden one instead of letting a new one be made.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dialog->setDirectory(QDir(pictures).exists() ? pictures : QDir::homePath());
    return dialog;
}

QFileDialog* folderDialog(QWidget* parent, const QString& objectName, const QString& title) {
    QFileDialog* dialog = makeDialog(parent, objectName, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

// The dialog of that name when one is open, brought forward.
bool raiseOpen(QWidget* parent, const QString& objectName) {
    auto* open = parent->findChild<QFileDialog*>(objectName);
    if (!open) return false;
    open->raise();
    open->activateWindow();
    return true;
}

// Shows the dialog over its window without blocking it; `chosen` runs only when the user
// confirms a choice.
void openWith(QFileDialog* dialog, std::function<void(const QStringList&)> chosen) {
    // The dialog is also the connection's context object, so the callback it holds goes away with
    // the dialog.
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [chosen = std::move(chosen)](const QStringList& items) {
                         // This check also guarantees a non-empty first item, which lets
                         // chooseExportFolder call first() without a test of its own.
                         if (!items.isEmpty() && !items.first().isEmpty()) chosen(items);
                     });
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
}

// "Images (*.png *.PNG ...)": both letter cases, since name filters match case-sensitively here.
QString imageFilter() {
    QStringList patterns;
    for (std::string_view ext : LocalFiles::supportedExtensions) {
        // The length is passed explicitly because a string_view need not end in a zero byte.
        const QString lower = QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
        patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
    }
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

}  // namespace

void openImages(QWidget* parent, std::function<void(const QStringList&)> chosen) {
    if (raiseOpen(parent, QStringLiteral("openImagesDialog"))) return;
    QFileDialog* dialog = makeDialog(parent, QStringLiteral("openImagesDialog"), QStringLiteral("Add Images"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(imageFilter());
    openWith(dialog, std::move(chosen));
}

void openFolder(QWidget* parent, std::function<void(const QStringList&)> chosen) {
    if (raiseOpen(parent, QStringLiteral("openFolderDialog"))) return;
    openWith(folderDialog(parent, QStringLiteral("openFolderDialog"), QStringLiteral("Add Folder")), std::move(chosen));
}

void chooseExportFolder(QWidget* parent, std::function<void(const QString&)> chosen) {
    if (raiseOpen(parent, QStringLiteral("exportFolderDialog"))) return;
    QFileDialog* dialog = folderDialog(parent, QStringLiteral("exportFolderDialog"), QStringLiteral("Save Copies"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save copies here"));
    // Adapts the single-path callback to the list that openWith delivers.
    openWith(dialog, [chosen = std::move(chosen)](const QStringList& folders) { chosen(folders.first()); });
}

}  // namespace FileDialogs
