// One running window per user. The first process takes a lock and listens on a local socket in
// the user's private runtime folder; a later process hands its file arguments over that socket
// (JSON, absolute paths) and ends. Nothing here ever waits on the event loop's thread.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `base` is the path of the lock and socket files without their suffixes.
    explicit SingleInstance(const QString& base, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The user's runtime folder + "/org.nimbrel.Nimbrel-" + the user id.
    static QString defaultBase();

    // Becomes the running instance (primary), or hands `files` to the one already running
    // (handedOver). Ends in exactly one of primary, handedOver and unreachable.
    void start(const QStringList& files);

signals:
    // This process runs the window; later launches reach it through filesReceived.
    void primary();
    // The running instance has the files; this process is done.
    void handedOver();
    // Another instance holds the lock but does not answer.
    void unreachable();
    // A later launch asked for these files (absolute paths; may be empty: just raise the window).
    void filesReceived(const QStringList& files);

private:
    void attempt();
    void becomePrimary();
    void connectToPrimary();
    void acceptConnection();

    QString socketPath_;
    QLockFile lock_;
    QStringList files_;
    QLocalServer* server_ = nullptr;
    QLocalSocket* client_ = nullptr;
    QTimer retry_;
    QTimer patience_;
};
