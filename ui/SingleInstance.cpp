#include "SingleInstance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// A hand-over message larger than this is dropped (about 60,000 long paths).
constexpr qint64 maxMessageBytes = 16 * 1024 * 1024;
// How long a later launch keeps trying while the running instance starts its listener.
constexpr int retryIntervalMs = 50;
constexpr int patienceMs = 5000;

const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

QByteArray encode(const QStringList& files) {
    QJsonObject message;
    message.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// The absolute paths of a message; anything else in it is ignored.
QStringList decode(const QByteArray& line) {
    QStringList files;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject()) return files;
    for (const QJsonValue& value : doc.object().value(QStringLiteral("files")).toArray()) {
        const QString path = value.toString();
        if (!path.isEmpty() && QDir::isAbsolutePath(path)) files.append(path);
    }
    return files;
}

}  // namespace

SingleInstance::SingleInstance(const QString& base, QObject* parent)
    : QObject(parent), socketPath_(base + QStringLiteral(".socket")), lock_(base + QStringLiteral(".lock")) {
    // Only a dead owner makes the lock stale, however long the running instance has held it.
    lock_.setStaleLockTime(0);
    retry_.setSingleShot(true);
    retry_.setInterval(retryIntervalMs);
    connect(&retry_, &QTimer::timeout, this, &SingleInstance::attempt);
    patience_.setSingleShot(true);
    patience_.setInterval(patienceMs);
    connect(&patience_, &QTimer::timeout, this, [this] {
        retry_.stop();
        if (client_) client_->abort();
        emit unreachable();
    });
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::defaultBase() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/org.nimbrel.Nimbrel-") + QString::number(::getuid());
}

void SingleInstance::start(const QStringList& files) {
    files_ = files;
    patience_.start();
    attempt();
}

void SingleInstance::attempt() {
    if (lock_.tryLock(0)) {
        becomePrimary();
        return;
    }
    connectToPrimary();
}

void SingleInstance::becomePrimary() {
    patience_.stop();
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file left here belongs to an instance that is gone.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_))
        qWarning("Nimbrel: later launches cannot reach this window: %s", qPrintable(server_->errorString()));
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    emit primary();
}

void SingleInstance::connectToPrimary() {
    if (!client_) {
        client_ = new QLocalSocket(this);
        connect(client_, &QLocalSocket::connected, this, [this] { client_->write(encode(files_)); });
        connect(client_, &QLocalSocket::readyRead, this, [this] {
            if (!client_->canReadLine()) return;
            patience_.stop();
            client_->disconnectFromServer();
            emit handedOver();
        });
        // The running instance may not listen yet, or may just have ended: try again shortly.
        connect(client_, &QLocalSocket::errorOccurred, this, [this] {
            if (patience_.isActive()) retry_.start();
        });
    }
    client_->abort();
    client_->connectToServer(socketPath_);
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (peer->bytesAvailable() > maxMessageBytes) {
                peer->abort();
                return;
            }
            if (!peer->canReadLine()) return;
            const QStringList files = decode(peer->readLine(maxMessageBytes));
            peer->write(acknowledgement);
            peer->disconnectFromServer();
            emit filesReceived(files);
        });
    }
}
