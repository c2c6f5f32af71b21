#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// How long a later launch keeps trying while the running instance starts its listener.
constexpr int retryIntervalMs = 50;
constexpr int patienceMs = 5000;
// Launches read at once; one more is closed unanswered and tries again shortly.
constexpr int maxConnections = 8;
// A connection that brings no complete message for this long is closed unanswered.
constexpr int idleMs = 3000;
// How soon a running instance tries again to listen after it could not (out of file handles).
constexpr int relistenIntervalMs = 1000;

// Why `folder` is not a private folder of this user, or empty when it is one.
QString privateFolderProblem(const QString& folder) {
    if (folder.isEmpty()) return QStringLiteral("XDG_RUNTIME_DIR is not set");
    if (!folder.startsWith(QLatin1Char('/'))) return QStringLiteral("XDG_RUNTIME_DIR is not an absolute path");
    const QByteArray path = QFile::encodeName(folder);
    const QString named = QStringLiteral("XDG_RUNTIME_DIR %1").arg(folder);
    struct stat link {};
    if (::lstat(path.constData(), &link) != 0)
        return named + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(link.st_mode)) return named + QStringLiteral(" is a symbolic link");
    if (!S_ISDIR(link.st_mode)) return named + QStringLiteral(" is not a folder");
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return named + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    struct stat opened {};
    const bool statted = ::fstat(fd, &opened) == 0;
    ::close(fd);
    if (!statted || opened.st_dev != link.st_dev || opened.st_ino != link.st_ino)
        return named + QStringLiteral(" changed while it was checked");
    if (opened.st_uid != ::geteuid()) return named + QStringLiteral(" belongs to another user");
    if ((opened.st_mode & 0777) != 0700)
        return named +
               QStringLiteral(" is not private (mode %1, not 700)").arg(opened.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return {};
}

// Files in the runtime folder that are not touched for six hours may be cleaned up unless sticky.
void keepFromCleanUp(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        ::chmod(path.constData(), (st.st_mode & 07777) | S_ISVTX);
}

}  // namespace

SingleInstance::SingleInstance(const QString& base, QObject* parent)
    : QObject(parent),
      socketPath_(base.isEmpty() ? QString() : base + QStringLiteral(".socket")),
      lock_(base + QStringLiteral(".lock")) {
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
    relisten_.setSingleShot(true);
    relisten_.setInterval(relistenIntervalMs);
    connect(&relisten_, &QTimer::timeout, this, &SingleInstance::checkListening);
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::defaultBase() {
    const QString folder = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    QString problem = privateFolderProblem(folder);
    const QString base = folder + QStringLiteral("/org.nimbrel.Nimbrel-") + QString::number(::geteuid());
    if (problem.isEmpty() &&
        QFile::encodeName(base + QStringLiteral(".socket")).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        problem = QStringLiteral("XDG_RUNTIME_DIR %1 is too long a path for a socket").arg(folder);
    if (problem.isEmpty()) return base;
    qWarning("Nimbrel: %s; each launch opens a window of its own.", qPrintable(problem));
    return {};
}

void SingleInstance::start(const QStringList& files) {
    files_ = files;
    if (socketPath_.isEmpty()) {
        emit primary();
        return;
    }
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
    keepFromCleanUp(lock_.fileName());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    // Qt closes the server and removes its socket file when accept fails (out of file handles),
    // and the file can be removed from outside: either way the watch sees the file go.
    socketWatch_ = new QFileSystemWatcher(this);
    connect(socketWatch_, &QFileSystemWatcher::fileChanged, this, &SingleInstance::checkListening);
    listen();
    emit primary();
}

void SingleInstance::listen() {
    if (!socketWatch_->files().isEmpty()) socketWatch_->removePaths(socketWatch_->files());
    server_->close();
    // The lock is ours, so a socket file left here belongs to an instance that is gone.
    QLocalServer::removeServer(socketPath_);
    struct stat st {};
    if (!server_->listen(socketPath_) || ::lstat(QFile::encodeName(socketPath_).constData(), &st) != 0) {
        if (!listenReported_)
            qWarning("Nimbrel: later launches cannot reach this window for now: %s",
                     qPrintable(server_->errorString()));
        listenReported_ = true;
        relisten_.start();
        return;
    }
    if (listenReported_) qInfo("Nimbrel: later launches reach this window again.");
    listenReported_ = false;
    socketDevice_ = st.st_dev;
    socketInode_ = st.st_ino;
    keepFromCleanUp(socketPath_);
    socketWatch_->addPath(socketPath_);
}

void SingleInstance::checkListening() {
    struct stat st {};
    const bool listening = server_->socketDescriptor() >= 0 &&
                           ::lstat(QFile::encodeName(socketPath_).constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                           st.st_dev == socketDevice_ && st.st_ino == socketInode_;
    if (listening) return;
    // Another window that took the lock owns the socket now; listening again would remove its file.
    if (lockLost()) {
        qWarning("Nimbrel: the lock in the runtime folder is gone; later launches open a window of their own.");
        if (!socketWatch_->files().isEmpty()) socketWatch_->removePaths(socketWatch_->files());
        return;
    }
    listen();
}

bool SingleInstance::lockLost() const {
    qint64 pid = 0;
    if (lock_.getLockInfo(&pid, nullptr, nullptr)) return pid != QCoreApplication::applicationPid();
    // Unreadable is not lost: out of file handles, the lock cannot be read either.
    struct stat st {};
    return ::lstat(QFile::encodeName(lock_.fileName()).constData(), &st) != 0 && errno == ENOENT;
}

void SingleInstance::acceptConnections() {
    // Every pending connection is taken at once: Qt reads into a waiting socket without a limit.
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        if (connections_ >= maxConnections) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        ++connections_;
        peer->setReadBufferSize(HandOverMessage::maxBytes);
        auto* idle = new QTimer(peer);
        idle->setSingleShot(true);
        idle->start(idleMs);
        connect(idle, &QTimer::timeout, peer, &QLocalSocket::abort);
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QObject::destroyed, this, [this] { --connections_; });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer, idle] { readMessages(peer, idle); });
        readMessages(peer, idle);
    }
}

void SingleInstance::readMessages(QLocalSocket* peer, QTimer* idle) {
    while (peer->state() == QLocalSocket::ConnectedState && peer->canReadLine()) {
        const HandOverMessage::Decoded message = HandOverMessage::decode(peer->readLine(HandOverMessage::maxBytes));
        if (!message.error.isEmpty()) {
            peer->write(HandOverMessage::errorAnswer(message.error));
            peer->disconnectFromServer();
            return;
        }
        peer->write(HandOverMessage::okAnswer);
        idle->start();
        emit filesReceived(message.files);
    }
    // A full buffer without a line end holds the start of a message longer than the limit.
    if (peer->state() == QLocalSocket::ConnectedState && peer->bytesAvailable() >= HandOverMessage::maxBytes) {
        peer->write(HandOverMessage::errorAnswer(
            QStringLiteral("message longer than %1 bytes").arg(HandOverMessage::maxBytes)));
        peer->disconnectFromServer();
    }
}

void SingleInstance::connectToPrimary() {
    if (!client_) {
        const std::optional<QList<HandOverMessage::Batch>> batches = HandOverMessage::encode(files_);
        if (!batches) {
            patience_.stop();
            emit refused(files_, QStringLiteral("a path is too long to hand over"));
            return;
        }
        batches_ = *batches;
        client_ = new QLocalSocket(this);
        connect(client_, &QLocalSocket::connected, this, [this] { client_->write(batches_.at(taken_).line); });
        connect(client_, &QLocalSocket::readyRead, this, &SingleInstance::readAnswer);
        // The running instance may not listen yet, may just have ended, or may be busy or have
        // closed an idle connection: try again shortly.
        connect(client_, &QLocalSocket::errorOccurred, this, [this] {
            if (patience_.isActive()) retry_.start();
        });
    }
    client_->abort();
    client_->connectToServer(socketPath_);
}

void SingleInstance::readAnswer() {
    while (patience_.isActive() && client_->canReadLine()) {
        const QByteArray answer = client_->readLine(HandOverMessage::maxAnswerBytes).trimmed();
        if (answer + '\n' != HandOverMessage::okAnswer) {
            patience_.stop();
            client_->abort();
            QStringList rest;
            for (qsizetype i = taken_; i < batches_.size(); ++i) rest.append(batches_.at(i).files);
            emit refused(rest, QString::fromUtf8(answer.startsWith("error ") ? answer.mid(6) : answer));
            return;
        }
        if (++taken_ < batches_.size()) {
            client_->write(batches_.at(taken_).line);
            continue;
        }
        patience_.stop();
        client_->disconnectFromServer();
        emit handedOver();
    }
}
