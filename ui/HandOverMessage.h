// The lines a later launch and the running window exchange over the single-instance socket.
// A message is one line of compact JSON, {"files":[absolute paths]}, of at most maxBytes
// including its newline; it is answered "ok" or "error <reason>", also one line.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace HandOverMessage {

// A message's limit, newline included: about 500 paths of 128 bytes, and any one path a file can
// have (4 KiB, even with every byte escaped).
constexpr qint64 maxBytes = 64 * 1024;
// An answer's limit, newline included.
constexpr qint64 maxAnswerBytes = 256;

const QByteArray okAnswer = QByteArrayLiteral("ok\n");

// One batch of a launch's files and the message that carries it.
struct Batch {
    QStringList files;
    QByteArray line;
};

// `files` in order, split into as few messages as the limit allows (one, empty, for no files).
// Nothing when one path alone does not fit a message: no file has a name that long.
std::optional<QList<Batch>> encode(const QStringList& files);

// The files of one line (newline included or not), or the reason it is not a message: not a
// JSON object, no "files" array, or an entry that is not an absolute path.
struct Decoded {
    QStringList files;
    QString error;  // empty for a valid message
};
Decoded decode(const QByteArray& text);

// "error <reason>\n" (the reason is one line).
QByteArray errorAnswer(const QString& reason);

}  // namespace HandOverMessage
