/*
 * Composes one sentence from an error number, an operation and a path, once, while the exception
 * is being constructed. The operation selects the template, the system's message supplies the
 * reason, and the name is the shown one or else the path's last component. A working folder is the
 * exception, with its whole path and reasons of its own.
 */
#include "FileError.h"

#include <cerrno>
#include <system_error>

#include <QFileInfo>

namespace {

QString lastComponent(const QString& path) {
    // "/home/u/" becomes "/home/u" and gives "u". The loop stops at one character, so "/" survives
    // and is returned as it is, since its file name is empty.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    const QString name = QFileInfo(trimmed).fileName();
    return name.isEmpty() ? trimmed : name;
}

QString quoted(const QString& name) { return u'\u201C' + name + u'\u201D'; }

QString workingFolderReason(int code) {
    switch (code) {
    case ELOOP: return QStringLiteral("it is a symbolic link");
    case ENOTDIR: return QStringLiteral("it is not a folder");
    case EPERM: return QStringLiteral("it must be a folder of this user that only this user may open (mode 0700)");
    default: return QString::fromStdString(std::generic_category().message(code));
    }
}

}  // namespace

FileError::FileError(int code, Operation operation, QString path, QString shownName)
    : code_(code), operation_(operation), path_(std::move(path)), shownName_(std::move(shownName)) {
    // Runs after all the members it reads are set. Storing the text lets what() return a pointer
    // that lives as long as the exception, with nothing left to fail there.
    utf8_ = description().toStdString();
}

FileError FileError::named(const QString& shownName) const { return FileError(code_, operation_, path_, shownName); }

QString FileError::description() const {
    const QString name = quoted(shownName_.isEmpty() ? lastComponent(path_) : shownName_);
    const QString reason = QString::fromStdString(std::generic_category().message(code_));
    switch (operation_) {
    case Operation::read: return QStringLiteral("Could not read %1: %2.").arg(name, reason);
    case Operation::copy: return QStringLiteral("Could not copy %1: %2.").arg(name, reason);
    case Operation::write: return QStringLiteral("Could not write %1: %2.").arg(name, reason);
    case Operation::createFolder: return QStringLiteral("Could not create the folder %1: %2.").arg(name, reason);
    case Operation::list: return QStringLiteral("Could not open the folder %1: %2.").arg(name, reason);
    case Operation::save:
        // The path is the target file, so "/a/b/c.jpg" reads as “c.jpg” in “b”.
        return QStringLiteral("Could not save %1 in %2: %3.")
            .arg(name, quoted(lastComponent(QFileInfo(path_).path())), reason);
    case Operation::saveIn: return QStringLiteral("Could not save in %1: %2.").arg(name, reason);
    case Operation::special: return QStringLiteral("Could not read %1: it is not a regular file.").arg(name);
    case Operation::workingFolder:
        return QStringLiteral("Could not use the working folder %1: %2.")
            .arg(quoted(path_), workingFolderReason(code_));
    }
    return reason;
}
