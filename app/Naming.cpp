/*
 * Builds export file names that fit the disk's limit and are still free. A base is split into a
 * head that may be shortened and a tail that stays whole, and every numbered candidate is fitted
 * again before it is tested.
 */
#include "Naming.h"

#include <sys/stat.h>

#include "FileSystem.h"
#include "LocalFiles.h"

namespace LocalFiles {

namespace {

constexpr QStringView cleanSuffix = u"-clean";

qsizetype extensionDot(const QString& fileName) {
    // A dot at index 0 counts as none, while "a." has an extension that is empty.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? dot : -1;
}

// head + tail, with whole characters taken from the end of `head` until the encoded name fits.
QString fitted(QString head, const QString& tail) {
    while (!head.isEmpty() && qsizetype(sys::native(head + tail).size()) > maxNameBytes) {
        const qsizetype n = head.size();
        // A surrogate pair is dropped as one, since half of it cannot be encoded.
        head.chop(n >= 2 && head[n - 1].isLowSurrogate() && head[n - 2].isHighSurrogate() ? 2 : 1);
    }
    return head + tail;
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

QString cleanBase(const QString& entryName) { return stem(entryName) + cleanSuffix.toString(); }

QString freeFileName(const QString& base, const QString& extension,
                     const std::function<bool(const QString& fileName)>& taken) {
    const QString dotted = extension.isEmpty() ? QString() : u'.' + extension;
    const qsizetype kept = base.endsWith(cleanSuffix) ? cleanSuffix.size() : 0;
    const QString head = base.left(base.size() - kept), suffix = base.right(kept);
    QString candidate = fitted(head, suffix + dotted);
    // For 300 ASCII letters plus "-clean" and "png", the head is cut to 245 letters, then to 243
    // once " 2" joins the tail.
    for (int number = 2; taken(candidate); ++number)
        candidate = fitted(head, suffix + u' ' + QString::number(number) + dotted);
    return candidate;
}

QString freeName(const QString& base, const QString& extension, const QString& folder) {
    return folder + u'/' + freeFileName(base, extension, [&](const QString& name) {
               struct stat st {};
               // lstat rather than stat, so a dangling symbolic link still counts as taken.
               return ::lstat(sys::native(folder + u'/' + name).c_str(), &st) == 0;
           });
}

}  // namespace LocalFiles
