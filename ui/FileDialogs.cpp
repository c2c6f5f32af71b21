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
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dialog->setDirectory(QDir(pictures).exists() ? pictures : QDir::homePath());
    return dialog;
}

// "Images (*.png *.PNG ...)": both letter cases, since name filters match case-sensitively here.
QString imageFilter() {
    QStringList patterns;
    for (std::string_view ext : LocalFiles::supportedExtensions) {
        const QString lower = QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
        patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
    }
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

}  // namespace

void openImages(QWidget* parent, std::function<void(const QStringList&)> chosen) {
    QFileDialog* dialog = makeDialog(parent, QStringLiteral("openImagesDialog"), QStringLiteral("Add Images"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(imageFilter());
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [chosen](const QStringList& files) {
        if (!files.isEmpty()) chosen(files);
    });
    dialog->open();
}

void openFolder(QWidget* parent, std::function<void(const QStringList&)> chosen) {
    QFileDialog* dialog = makeDialog(parent, QStringLiteral("openFolderDialog"), QStringLiteral("Add Folder"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [chosen](const QStringList& folders) {
        if (!folders.isEmpty()) chosen(folders);
    });
    dialog->open();
}

void chooseExportFolder(QWidget* parent, std::function<void(const QString&)> chosen) {
    QFileDialog* dialog = makeDialog(parent, QStringLiteral("exportFolderDialog"), QStringLiteral("Save Copies"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save copies here"));
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [chosen](const QStringList& folders) {
        if (folders.size() == 1 && !folders.first().isEmpty()) chosen(folders.first());
    });
    dialog->open();
}

}  // namespace FileDialogs
