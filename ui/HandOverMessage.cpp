/*
 * Packs file paths into newline-ended JSON lines within the size limit, and checks such a line on
 * arrival. The encoder predicts a line's length from the size of an empty message plus each path's
 * own encoding, and builds the text only when a batch is complete. The decoder accepts a message
 * whole or not at all: one bad entry discards the paths gathered before it.
 */
#include "HandOverMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace HandOverMessage {

namespace {

const QString filesKey = QStringLiteral("files");

QByteArray line(const QStringList& files) {
    QJsonObject message;
    message.insert(filesKey, QJsonArray::fromStringList(files));
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// What one path adds to a message's array: its JSON string, without the comma before it.
qint64 encodedSize(const QString& path) {
    // The path is encoded alone in an array and the two brackets are subtracted: "/a" becomes
    // ["/a"], 6 bytes, so the result is 4.
    return QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact).size() - 2;
}

}  // namespace

std::optional<QList<Batch>> encode(const QStringList& files) {
    const qint64 frame = line({}).size();
    QList<Batch> batches;
    QStringList current;
    qint64 size = frame;
    for (const QString& path : files) {
        const qint64 own = encodedSize(path);
        if (frame + own > maxBytes) return std::nullopt;
        // The extra 1 is the comma before a path that is not the first. An empty message takes 13
        // bytes, so two 4-byte paths come to 13 + 4 + 1 + 4 = 22.
        if (!current.isEmpty() && size + 1 + own > maxBytes) {
            batches.append({current, line(current)});
            current.clear();
            size = frame;
        }
        size += (current.isEmpty() ? 0 : 1) + own;
        current.append(path);
    }
    if (!current.isEmpty() || batches.isEmpty()) batches.append({current, line(current)});
    return batches;
}

Decoded decode(const QByteArray& text) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) return {{}, QStringLiteral("not JSON")};
    if (!doc.isObject()) return {{}, QStringLiteral("not a JSON object")};
    const QJsonValue files = doc.object().value(filesKey);
    if (!files.isArray()) return {{}, QStringLiteral("no \"files\" array")};
    Decoded decoded;
    for (const QJsonValue& value : files.toArray()) {
        const QString path = value.toString();
        // A zero character is refused because C file calls would end the path there.
        if (!value.isString() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
            return {{}, QStringLiteral("an entry of \"files\" is not an absolute path")};
        decoded.files.append(path);
    }
    return decoded;
}

QByteArray errorAnswer(const QString& reason) { return "error " + reason.toUtf8() + '\n'; }

}  // namespace HandOverMessage
