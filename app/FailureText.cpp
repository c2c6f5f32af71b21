/*
 * Builds the sentences shown for failed files. `named` joins a file name and a reason with a fixed
 * separator, and `forWindow` takes such a text apart again by matching the engine's own refusal at
 * its end, so both must keep using the same separator. `plain` then rewords the refusal, taking
 * the format from the file name's extension and the policy names from the engine's labels.
 */
#include "FailureText.h"

#include <QFileInfo>
#include <QLocale>

namespace FailureText {

namespace {

using NimbrelEngine::ImageError;
using NimbrelEngine::Policy;

QString separator() { return QStringLiteral(": "); }

// Rounded to whole units in the C locale, so 210,000,000 bytes reads "210 MB" whatever the user's
// language.
QString sizeText(std::int64_t bytes) {
    // Decimal megabytes, as file managers show them; the limit is the engine's binary one.
    return QLocale::c().formattedDataSize(bytes, 0, QLocale::DataSizeSIFormat);
}

QString limitText() {
    return QLocale::c().formattedDataSize(NimbrelEngine::maxFileBytes, 0, QLocale::DataSizeIecFormat);
}

// "HEIC", "HEIF", "AVIF" or "TIFF" after the file's extension; empty for any other name.
QString formatOf(const QString& fileName) {
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == u"tif" || extension == u"tiff") return QStringLiteral("TIFF");
    if (extension == u"heic" || extension == u"heif" || extension == u"avif") return extension.toUpper();
    return {};
}

QString policyName(Policy policy) {
    const std::string_view text = policy.label();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString named(const QString& fileName, const QString& description) {
    return fileName.isEmpty() ? description : fileName + separator() + description;
}

// `files` must hold at least one entry, since takeLast below needs one. Three files read "a
// (SIZE), b (SIZE) and c (SIZE) are too large".
QString tooLarge(const QList<Oversize>& files) {
    const QString limit = QStringLiteral("files up to %1 can be inspected.").arg(limitText());
    if (files.size() == 1)
        return QStringLiteral("%1 is %2; %3").arg(files.first().name, sizeText(files.first().bytes), limit);
    QStringList each;
    // Both values go into one arg call, so a file name that itself contains "%2" is not filled in
    // a second time.
    for (const Oversize& file : files) each << QStringLiteral("%1 (%2)").arg(file.name, sizeText(file.bytes));
    const QString last = each.takeLast();
    return QStringLiteral("%1 and %2 are too large; %3").arg(each.join(QStringLiteral(", ")), last, limit);
}

QString plain(const ImageError& error, const QString& fileName) {
    const QString format = formatOf(fileName);
    // AVIF is the one format here that takes "an".
    const QString article = format.startsWith(u'A') ? QStringLiteral("an") : QStringLiteral("a");
    const QString kind =
        format.isEmpty() ? QStringLiteral("this file") : QStringLiteral("%1 %2 file").arg(article, format);
    switch (error.member()) {
    case ImageError::fallbackPolicy:
        return QStringLiteral("choose %1 or %2 to save a TIFF copy of %3.")
            .arg(policyName(Policy::rights), policyName(Policy::full), kind);
    case ImageError::fallbackFrames:
        return QStringLiteral(
                   "%1 holds several images and a TIFF copy carries only one; save each image as a "
                   "file of its own to clean it.")
            .arg(format.isEmpty() ? QStringLiteral("This file") : QStringLiteral("This %1 file").arg(format));
    case ImageError::invalid:
    case ImageError::large: break;
    }
    return QString::fromUtf8(error.what());
}

QString forWindow(const QString& description) {
    for (const ImageError::Member member : {ImageError::fallbackPolicy, ImageError::fallbackFrames}) {
        const ImageError error(member);
        const QString engine = separator() + QString::fromUtf8(error.what());
        // Matching the end rather than the first ": " keeps names that contain one: "a: b.heic:
        // REFUSAL" gives back the name "a: b.heic".
        if (!description.endsWith(engine)) continue;
        const QString fileName = description.chopped(engine.size());
        if (!fileName.isEmpty()) return named(fileName, plain(error, fileName));
    }
    return description;
}

}  // namespace FailureText
