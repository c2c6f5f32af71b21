// One running window per user. The first process takes a lock and listens on a local socket in
// the user's private runtime folder; a later process hands its file arguments over that socket
// (HandOverMessage lines) and ends. Without a private runtime folder every launch runs a window of
// its own. Nothing here ever waits on the event loop's thread.
#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "HandOverMessage.h"

class QFileSystemWatcher;
class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `base` is the path of the lock and socket files without their suffixes; empty: no single
    // instance, every start() is primary and nothing listens.
    explicit SingleInstance(const QString& base, QObject* parent = nullptr);
    ~SingleInstance() override;

    // XDG_RUNTIME_DIR + "/org.nimbrel.Nimbrel-" + the user id when that folder is private (a real
    // folder, not a link, owned by this user, mode 0700); otherwise empty, with a warning. Never a
    // shared folder such as /tmp, where another user could take the files in this one's place.
    static QString defaultBase();

    // Becomes the running instance (primary), or hands `files` to the one already running
    // (handedOver). Ends in exactly one of primary, handedOver, refused and unreachable.
    void start(const QStringList& files);

signals:
    // This process runs the window; later launches reach it through filesReceived.
    void primary();
    // The running instance has the files; this process is done.
    void handedOver();
    // The running instance did not take `files` (those not handed over yet), for `reason`: this
    // process shows them in a window of its own.
    void refused(const QStringList& files, const QString& reason);
    // Another instance holds the lock but does not answer.
    void unreachable();
    // A later launch asked for these files (absolute paths; may be empty: just raise the window).
    void filesReceived(const QStringList& files);

private:
    void attempt();
    void becomePrimary();
    void listen();
    void checkListening();
    bool lockLost() const;
    void acceptConnections();
    void readMessages(QLocalSocket* peer, QTimer* idle);
    void connectToPrimary();
    void readAnswer();

    QString socketPath_;
    QLockFile lock_;
    QStringList files_;

    // The running instance: its server, a watch on the socket file and the retry after a failed listen.
    QLocalServer* server_ = nullptr;
    QFileSystemWatcher* socketWatch_ = nullptr;
    QTimer relisten_;
    quint64 socketDevice_ = 0;
    quint64 socketInode_ = 0;
    bool listenReported_ = false;
    int connections_ = 0;

    // A later launch: its messages, how many the running instance took, and its connection.
    QList<HandOverMessage::Batch> batches_;
    qsizetype taken_ = 0;
    QLocalSocket* client_ = nullptr;
    QTimer retry_;
    QTimer patience_;
};
