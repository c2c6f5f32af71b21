#include "Naming.h"

#include <sys/stat.h>

#include "FileSystem.h"
#include "LocalFiles.h"

namespace LocalFiles {

namespace {

qsizetype extensionDot(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? dot : -1;
}

}  // namespace

QString stem(const QString& fileName) {
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? fileName : fileName.left(dot);
}

QString extension(const QString& fileName) {
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

QString cleanBase(const QString& entryName) { return stem(entryName) + QStringLiteral("-clean"); }

QString freeFileName(const QString& base, const QString& extension,
                     const std::function<bool(const QString& fileName)>& taken) {
    const QString dotted = extension.isEmpty() ? QString() : u'.' + extension;
    QString candidate = base + dotted;
    for (int number = 2; taken(candidate); ++number) candidate = base + u' ' + QString::number(number) + dotted;
    return candidate;
}

QString freeName(const QString& base, const QString& extension, const QString& folder) {
    return folder + u'/' + freeFileName(base, extension, [&](const QString& name) {
               struct stat st {};
               return ::lstat(sys::native(folder + u'/' + name).c_str(), &st) == 0;
           });
}

}  // namespace LocalFiles
