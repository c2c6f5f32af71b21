// The hand-over between launches: where the socket lives, what the running window answers, and
// how it holds up against too long messages, too many connections and a lost socket file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "HandOverMessage.h"
#include "SingleInstance.h"

namespace {

// An upper bound for each wait; the waits end as soon as their condition holds, so a passing run
// rarely comes near it.
constexpr int patience = 20000;  // ms

// Has to match the name the running instance listens on; the lock file beside it is the same base
// with ".lock".
QString socketOf(const QString& base) { return base + QStringLiteral(".socket"); }

// A line feed ends each message and each answer.
QByteArray line(const QByteArray& text) { return text + '\n'; }

// The connections the running instance is reading: each one's buffer lives as long as it does.
qsizetype openConnections(const SingleInstance& instance) { return instance.findChildren<QLocalSocket*>().size(); }

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Tells unset from set but empty, so that the destructor can restore either. The name is kept
    // as a pointer and must outlive the object; a literal does.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name), saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    ~ScopedEnv() { set(saved_); }

private:
    void set(const std::optional<QByteArray>& value) {
        if (value) qputenv(name_, *value);
        else qunsetenv(name_);
    }
    const char* name_;
    std::optional<QByteArray> saved_;
};

// A socket of the test's own, outside Qt, closed with its scope.
struct RawSocket {
    // Non-blocking, so a connect that can't finish at once fails instead of hanging the thread
    // that also runs the instance under test.
    RawSocket(const QString& path) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the address was zeroed, so the name
        // stays terminated.
        std::memcpy(address.sun_path, name.constData(), std::min(name.size(), qsizetype(sizeof address.sun_path - 1)));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            // Marks the failure for the callers, which check fd, and keeps the destructor from
            // closing the handle twice.
            fd = -1;
        }
    }
    ~RawSocket() {
        if (fd >= 0) ::close(fd);
    }
    // Appends what has arrived to `received`; true once the other end has closed.
    bool read(QByteArray& received) const {
        char buffer[256];
        // Drains what is there. Zero bytes mean an orderly close and EAGAIN means nothing more for
        // now; another error, such as a reset connection, counts as closed too.
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) received.append(buffer, got);
            else return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    int fd;
};

// Takes every file handle but one, under a lowered limit, until it goes out of scope.
class FileHandlesTaken {
public:
    FileHandlesTaken() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        // Keeps the filling loop short. The hard limit is untouched, so the destructor may raise
        // the soft one again without privileges.
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Runs until open fails. Handles that were open before stay usable even above the lowered
        // limit, as it applies to new ones.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
        if (!taken_.empty()) {
            ::close(taken_.back());
            // The one handle given back is for the test's own connection; the server then finds
            // none left to accept it with.
            taken_.pop_back();
        }
    }
    ~FileHandlesTaken() {
        for (const int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // False when no handle is held, in which case the shortage was never set up and the test has
    // to stop.
    bool any() const { return !taken_.empty(); }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// A stand-in for a running instance that answers each message with the next of `answers`.
class ScriptedPrimary : public QObject {
public:
    // Takes the lock as well as the socket, since a launch that got the lock would become the
    // running instance instead of sending its files.
    ScriptedPrimary(const QString& base, QStringList answers)
        : lock_(base + QStringLiteral(".lock")), answers_(std::move(answers)) {
        // Zero means no waiting: the lock must be free right now.
        QVERIFY(lock_.tryLock(0));
        QVERIFY(server_.listen(socketOf(base)));
        connect(&server_, &QLocalServer::newConnection, this, [this] {
            QLocalSocket* peer = server_.nextPendingConnection();
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // One readyRead may bring several lines, so all complete ones are handled. Once
                // the answers run out, further messages stay unread and uncounted.
                while (peer->canReadLine() && !answers_.isEmpty()) {
                    received_.append(peer->readLine());
                    peer->write(answers_.takeFirst().toUtf8() + '\n');
                }
            });
        });
    }
    // Counts the messages that got an answer.
    qsizetype messages() const { return received_.size(); }

private:
    QLockFile lock_;
    QLocalServer server_;
    QStringList answers_;
    QByteArrayList received_;
};

// `count` absolute paths of about `length` characters each.
QStringList paths(int count, int length) {
    // The number in each name keeps the paths distinct, so a lost or swapped file shows in a
    // comparison. The fixed parts add 14 characters for a one-digit number: length 40000 gives
    // 40014.
    QStringList files;
    for (int i = 0; i < count; ++i)
        files.append(QStringLiteral("/photos/%1-").arg(i) + QString(length, QLatin1Char('p')) + QStringLiteral(".png"));
    return files;
}

QStringList concatenated(const QSignalSpy& spy) {
    // Joins the file list of each recorded signal in the order of emission, so hand-overs split
    // into several messages compare with one list.
    QStringList all;
    for (const QList<QVariant>& arguments : spy) all.append(arguments.first().toStringList());
    return all;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Both sides of a hand-over live in this one process and thread, so the
// tests must wait in ways that run the event loop; a blocking wait for an answer would stall the
// side that has to give it. Each test uses a temporary folder declared first, which is therefore
// removed last, after the instances in it are gone.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void laterLaunchHandsItsFilesOver() {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        SingleInstance first(base);
        QSignalSpy firstPrimary(&first, &SingleInstance::primary);
        QSignalSpy received(&first, &SingleInstance::filesReceived);
        first.start({});
        // Checked without waiting: with nobody else running, start() reports primary before it
        // returns.
        QCOMPARE(firstPrimary.size(), 1);

        SingleInstance second(base);
        QSignalSpy handedOver(&second, &SingleInstance::handedOver);
        QSignalSpy secondPrimary(&second, &SingleInstance::primary);
        second.start({QStringLiteral("/photos/a b.png"), QStringLiteral("/photos/ü.jpg")});
        // The wait runs the event loop for both instances. By the time the second hears its files
        // were taken, the first has already announced them.
        QVERIFY(handedOver.wait(patience));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(),
                 (QStringList{QStringLiteral("/photos/a b.png"), QStringLiteral("/photos/ü.jpg")}));
        // A launch that has handed over must not open a window as well.
        QCOMPARE(secondPrimary.size(), 0);
        // The connection is released after the answer, which may take another turn of the event
        // loop.
        QTRY_COMPARE_WITH_TIMEOUT(openConnections(first), 0, patience);
    }

    void filesBeyondOneMessageTravelInSeveral() {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        SingleInstance first(base);
        QSignalSpy received(&first, &SingleInstance::filesReceived);
        first.start({});

        // About 200 KB of paths, with characters JSON escapes.
        QStringList files = paths(600, 300);
        // A tab, quotes, a backslash and a letter outside ASCII, so the escaping has to work in
        // both directions.
        files[17] = QStringLiteral("/photos/tab\there \"quoted\" \\ ü.png");
        SingleInstance second(base);
        QSignalSpy handedOver(&second, &SingleInstance::handedOver);
        second.start(files);
        QVERIFY(handedOver.wait(patience));
        // More than one signal shows that the list was really split; the joined list then has to
        // match in content and order.
        QCOMPARE_GT(received.size(), 1);
        QCOMPARE(concatenated(received), files);
    }

    void messagesStayWithinTheLimit() {
        // Every batch fills its message but never passes the limit, down to a single path.
        for (const int length : {100, 4096, int(HandOverMessage::maxBytes) - 100}) {
            // At length 100 the 70 paths share one message, at 4096 a message takes several, and
            // at the limit less 100 each path needs its own.
            const QStringList files = paths(70, length);
            const std::optional<QList<HandOverMessage::Batch>> batches = HandOverMessage::encode(files);
            QVERIFY(batches);
            QStringList all;
            for (const HandOverMessage::Batch& batch : *batches) {
                // The size counts the escaped JSON and the line end, not just the paths.
                QCOMPARE_LE(batch.line.size(), HandOverMessage::maxBytes);
                // Decoding each line must give the files its batch claims, since the launch relies
                // on that list to know which files were handed over.
                QCOMPARE(HandOverMessage::decode(batch.line).files, batch.files);
                all.append(batch.files);
            }
            // Together the batches hold the full list, with no path lost, repeated or moved.
            QCOMPARE(all, files);
        }
        // A path longer than any message cannot name a file: the launch keeps every file.
        QVERIFY(!HandOverMessage::encode({QStringLiteral("/a.png"), paths(1, int(HandOverMessage::maxBytes)).first()}));
    }

    void refusedFilesStayWithTheLaunch_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("files");
        // The index of the first file that stays with the launch; those before it were already
        // accepted.
        QTest::addColumn<int>("refusedFrom");
        QTest::addColumn<QString>("reason");
        // Two paths of about 40,000 characters exceed the limit of one message together, so the
        // second gets an answer of its own.
        const QStringList two = paths(2, 40000);  // one message each
        QTest::newRow("first message") << QStringList{QStringLiteral("error no")} << two << 0 << QStringLiteral("no");
        // The first file has been accepted and must not be reported back, or it would be opened
        // twice.
        QTest::newRow("second message") << QStringList{QStringLiteral("ok"), QStringLiteral("error no")} << two << 1
                                        << QStringLiteral("no");
        // Any answer but ok refuses. The whole line becomes the reason here, whereas the word
        // "error" is taken off a proper refusal.
        QTest::newRow("not an answer") << QStringList{QStringLiteral("yes")} << two << 0 << QStringLiteral("yes");
        // Fails while encoding, before anything is sent, so no answer is scripted.
        QTest::newRow("path too long") << QStringList{} << paths(1, int(HandOverMessage::maxBytes)) << 0
                                       << QStringLiteral("a path is too long to hand over");
    }
    void refusedFilesStayWithTheLaunch() {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, files);
        QFETCH(int, refusedFrom);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        // Created before the launch starts, so the lock is already held and the launch takes the
        // sending side.
        ScriptedPrimary running(base, answers);
        SingleInstance launch(base);
        QSignalSpy refused(&launch, &SingleInstance::refused);
        QSignalSpy handedOver(&launch, &SingleInstance::handedOver);
        launch.start(files);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, patience);
        // From the refused message onwards the files come back in their order: with refusedFrom 1,
        // just the second of two.
        QCOMPARE(refused.first().at(0).toStringList(), files.mid(refusedFrom));
        QCOMPARE(refused.first().at(1).toString(), reason);
        // Shows that each scripted answer was drawn; for the path that is too long, none was.
        QCOMPARE(running.messages(), answers.size());
        QCOMPARE(handedOver.size(), 0);
    }

    void leftoverSocketOfAnEndedInstanceIsReplaced() {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        // An ordinary file without a lock stands for what a crashed instance leaves behind.
        // Listening on a path that exists fails, so it has to be removed first.
        QFile stale(socketOf(base));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance instance(base);
        QSignalSpy primary(&instance, &SingleInstance::primary);
        QSignalSpy received(&instance, &SingleInstance::filesReceived);
        instance.start({});
        QCOMPARE(primary.size(), 1);

        // Becoming primary is not enough: a second launch shows that the new socket takes
        // connections.
        SingleInstance later(base);
        later.start({QStringLiteral("/x.png")});
        QVERIFY(received.wait(patience));
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("files");
        // The smallest message around a path of one slash, 16 bytes with its line end. Taking it
        // from the limit leaves the number of letters that makes the next message exactly as long
        // as allowed.
        const QByteArray frame = line(R"({"files":["/"]})");
        // Escaped, not raw: moc loses its way in a raw string with unmatched brackets.
        const QByteArray longest =
            "{\"files\":[\"/" + QByteArray(HandOverMessage::maxBytes - frame.size(), 'a') + "\"]}\n";
        const QByteArray tooLong = "error message longer than 65536 bytes\n";
        QTest::newRow("paths") << line(R"({"files":["/a b.png","/ü.jpg"]})") << QByteArray("ok\n")
                               << QStringList{QStringLiteral("/a b.png"), QStringLiteral("/ü.jpg")};
        // An empty list is a valid message and must still be announced, since it asks for the
        // window. The unknown key next to it is ignored.
        QTest::newRow("no paths: raise the window")
            << line(R"({"files":[],"later":1})") << QByteArray("ok\n") << QStringList{};
        // The path starts after the 11 characters of {"files":[" and ends before the last four,
        // hence the 15 in the length.
        QTest::newRow("longest message") << longest << QByteArray("ok\n")
                                         << QStringList{QString::fromLatin1(longest.mid(11, longest.size() - 15))};
        // Inserted behind the path's slash, so the message stays valid JSON and fails by its
        // length alone.
        QTest::newRow("a byte too long") << QByteArray(longest).insert(12, 'a') << tooLong << QStringList{};
        QTest::newRow("not JSON") << QByteArray("/a.png\n") << QByteArray("error not JSON\n") << QStringList{};
        QTest::newRow("array") << line(R"(["/a.png"])") << QByteArray("error not a JSON object\n") << QStringList{};
        const QByteArray noArray = "error no \"files\" array\n";
        QTest::newRow("other key") << line(R"({"paths":["/a.png"]})") << noArray << QStringList{};
        QTest::newRow("files not an array") << line(R"({"files":"/a.png"})") << noArray << QStringList{};
        const QByteArray notAbsolute = "error an entry of \"files\" is not an absolute path\n";
        // Each entry is JSON text placed after a good path, so one bad entry must refuse the whole
        // message. The path with a leading colon is a Qt resource, which Qt counts as absolute
        // although it is no file on disk; the last one hides a null character that would cut the
        // name short.
        for (const char* entry : {R"("relative.png")", R"("../up.png")", R"("")", "7", "null", R"(":/icons/mark.svg")",
                                  R"("/a\u0000b.png")"}) {
            QTest::newRow(entry) << line(R"({"files":["/fine.png",)" + QByteArray(entry) + "]}") << notAbsolute
                                 << QStringList{};
        }
    }
    void answers() {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        SingleInstance instance(base);
        QSignalSpy received(&instance, &SingleInstance::filesReceived);
        instance.start({});

        // A plain socket, not a second instance, so that the exact bytes of the row go out,
        // malformed ones included.
        QLocalSocket peer;
        peer.connectToServer(socketOf(base));
        // The system completes the connection before the server accepts it, so this wait works
        // although it blocks the shared thread.
        QVERIFY(peer.waitForConnected(patience));
        peer.write(sent);
        // Runs the event loop in between, in which the instance reads the message and answers.
        QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), patience);
        QCOMPARE(peer.readLine(), answer);
        // After ok the instance leaves the connection open for more messages, so the peer closes
        // it. After a refusal the instance has to close it by itself.
        if (answer == HandOverMessage::okAnswer) {
            QCOMPARE(received.size(), 1);
            QCOMPARE(received.first().first().toStringList(), files);
            peer.disconnectFromServer();
        } else {
            // Refused, closed, and its buffer freed.
            QCOMPARE(received.size(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, patience);
        }
        // Either way no connection may linger, as each one keeps its read buffer.
        QTRY_COMPARE_WITH_TIMEOUT(openConnections(instance), 0, patience);
    }

    void floodIsCutOffAtTheLimit() {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        SingleInstance instance(base);
        instance.start({});

        // Writes without a line end for as long as the running instance reads.
        const RawSocket peer(socketOf(base));
        QVERIFY(peer.fd >= 0);
        // No line end anywhere, so the instance never sees a complete message and can stop by size
        // alone.
        const QByteArray chunk(64 * 1024, '[');
        qint64 sent = 0;
        QByteArray answer;
        // Sends and reads in one step, as the answer may come while data is still going out. A
        // full buffer makes send fail without blocking, and MSG_NOSIGNAL keeps a closed peer from
        // ending the process with SIGPIPE.
        const auto exchange = [&] {
            const ssize_t written = ::send(peer.fd, chunk.constData(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written > 0) sent += written;
            return peer.read(answer);
        };
        // Repeats the exchange, up to 64 KB more each time, and lets the instance run in between
        // until it has closed the connection.
        QTRY_VERIFY_WITH_TIMEOUT(exchange(), patience);
        QCOMPARE(answer, QByteArray("error message longer than 65536 bytes\n"));
        // The running instance stopped reading at the limit; the rest went to the sockets' own buffers.
        QCOMPARE_LT(sent, 4 << 20);
        QTRY_COMPARE_WITH_TIMEOUT(openConnections(instance), 0, patience);
    }

    void connectionsAreCappedAndIdleOnesClosed() {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        SingleInstance instance(base);
        QSignalSpy received(&instance, &SingleInstance::filesReceived);
        instance.start({});

        // Each holds the start of a message and waits.
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        // Five times as many as are kept open at once.
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(socketOf(base));
            QVERIFY(idle.back()->waitForConnected(patience));
            // An unfinished message holds the connection open: there is nothing to answer yet.
            idle.back()->write("{\"files\":[\"/");
        }
        const auto closed = [&] {
            return std::count_if(idle.begin(), idle.end(),
                                 [](const auto& s) { return s->state() == QLocalSocket::UnconnectedState; });
        };
        // Eight connections are kept and the other 32 are closed at once, without waiting for them
        // to go idle.
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 40 - 8, patience);
        QCOMPARE(openConnections(instance), 8);

        // A launch meanwhile gets through once the idle connections are closed, unanswered.
        SingleInstance later(base);
        QSignalSpy handedOver(&later, &SingleInstance::handedOver);
        // All eight places are taken at this point, so the wait has to outlast the idle time of
        // the connections holding them.
        later.start({QStringLiteral("/x.png")});
        QVERIFY(handedOver.wait(patience));
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 40, patience);
        // The closed connections got no answer bytes, neither those over the cap nor those that
        // timed out.
        for (const auto& socket : idle) QCOMPARE(socket->bytesAvailable(), 0);
        // None of the half-sent messages may show up as files; the later launch's path is all that
        // arrives.
        QCOMPARE(concatenated(received), QStringList{QStringLiteral("/x.png")});
        QTRY_COMPARE_WITH_TIMEOUT(openConnections(instance), 0, patience);
    }

    void listensAgainAfterItsSocketGoes_data() {
        // Selects how the socket is lost: by deleting its file, or by making the server fail to
        // accept.
        QTest::addColumn<bool>("outOfFileHandles");
        QTest::newRow("socket file removed") << false;
        QTest::newRow("accept out of file handles") << true;
    }
    void listensAgainAfterItsSocketGoes() {
        QFETCH(bool, outOfFileHandles);
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("instance"));
        SingleInstance instance(base);
        QSignalSpy received(&instance, &SingleInstance::filesReceived);
        instance.start({});

        if (!outOfFileHandles) {
            // The server still holds its open socket, but without the file nobody can find it, so
            // it must notice and listen anew.
            QVERIFY(QFile::remove(socketOf(base)));
        } else {
            // Lives until the end of this block, so the handles are free again before the later
            // launch needs some. The peer is declared after it and closes first.
            const FileHandlesTaken taken;
            QVERIFY(taken.any());
            // On the last handle: accept fails for want of one, and Qt closes that server, which
            // resets this connection and removes the socket file.
            const RawSocket peer(socketOf(base));
            // Connecting works without an accept, as the system queues the connection for the
            // server.
            QVERIFY(peer.fd >= 0);
            QByteArray ignored;
            // The reset ends the read, which shows that the server has failed before the test goes
            // on.
            QTRY_VERIFY_WITH_TIMEOUT(peer.read(ignored), patience);
        }

        // Getting through shows that the instance listens again on the same path and still reports
        // files, once and in full.
        SingleInstance later(base);
        QSignalSpy handedOver(&later, &SingleInstance::handedOver);
        later.start({QStringLiteral("/x.png")});
        QVERIFY(handedOver.wait(patience));
        QCOMPARE(concatenated(received), QStringList{QStringLiteral("/x.png")});
    }

    void onlyAPrivateRuntimeFolderHoldsTheSocket_data() {
        QTest::addColumn<QString>("runtime");  // relative to a fresh temporary folder
        // True where the folder is fit for the socket and launches share one window; false where
        // each opens its own.
        QTest::addColumn<bool>("single");
        QTest::newRow("private folder") << QStringLiteral("run") << true;
        QTest::newRow("private folder, trailing slash") << QStringLiteral("run/") << true;
        QTest::newRow("unset") << QString() << false;
        // A leading equals sign passes the rest on as it stands, so the variable holds a relative
        // path.
        QTest::newRow("relative") << QStringLiteral("=relative") << false;
        QTest::newRow("missing") << QStringLiteral("missing") << false;
        QTest::newRow("a file") << QStringLiteral("file") << false;
        QTest::newRow("link to a private folder") << QStringLiteral("link") << false;
        QTest::newRow("link, trailing slash") << QStringLiteral("link/") << false;
        QTest::newRow("mode 755") << QStringLiteral("open") << false;
        QTest::newRow("mode 1777, like /tmp") << QStringLiteral("shared") << false;
        QTest::newRow("another user's folder") << QStringLiteral("theirs") << false;
        QTest::newRow("too long for a socket") << QStringLiteral("run/") + QString(100, QLatin1Char('d')) << false;
    }
    void onlyAPrivateRuntimeFolderHoldsTheSocket() {
        QFETCH(QString, runtime);
        QFETCH(bool, single);
        QTemporaryDir dir;
        const QDir root(dir.path());
        // A failed check in here leaves this lambda and not the test, though the test still counts
        // as failed. The permissions are set afterwards because those from mkpath depend on the
        // umask.
        const auto folder = [&](const QString& name, QFile::Permissions permissions) {
            QVERIFY(root.mkpath(name));
            QVERIFY(QFile::setPermissions(root.filePath(name), permissions));
        };
        constexpr QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        constexpr QFile::Permissions everyone =
            owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        folder(QStringLiteral("run"), owner);
        // The long folder exists and is private, so its length is the one reason to refuse it: a
        // socket address on Linux has 108 bytes for the whole path.
        folder(QStringLiteral("run/") + QString(100, QLatin1Char('d')), owner);
        folder(QStringLiteral("open"), everyone);
        folder(QStringLiteral("shared"), everyone | QFile::WriteGroup | QFile::WriteOther);
        // QFile's permissions have no sticky bit, so the full mode is set by chmod.
        QCOMPARE(::chmod(QFile::encodeName(root.filePath(QStringLiteral("shared"))).constData(), 01777), 0);
        // Points to the private folder, so the row fails for being a link and not for what it
        // leads to.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("run")), root.filePath(QStringLiteral("link"))));
        QFile file(root.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        folder(QStringLiteral("theirs"), owner);
        if (runtime == QStringLiteral("theirs")) {
            // Giving a folder away needs root, so the row is skipped for other users. In the other
            // rows the folder stays with the test's own user.
            if (::geteuid() != 0) QSKIP("only root can give a folder to another user");
            QCOMPARE(::chown(QFile::encodeName(root.filePath(runtime)).constData(), 65534, 65534), 0);
        }

        // A null text leaves the variable unset; a text without the equals sign becomes an
        // absolute path in the temporary folder, with a trailing slash kept.
        const std::optional<QByteArray> value =
            runtime.isNull()
                ? std::nullopt
                : std::optional(runtime.startsWith(QLatin1Char('=')) ? runtime.mid(1).toUtf8()
                                                                     : QFile::encodeName(root.filePath(runtime)));
        // Declared before the instances, so the variable keeps its value until they are gone and
        // is restored after.
        ScopedEnv env("XDG_RUNTIME_DIR", value);
        // Registered ahead of the code that warns. Qt Test fails the row if the message does not
        // come, so the user is sure to be told why launches don't share a window.
        if (!single)
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QStringLiteral("^Nimbrel: .*; each launch opens a window of its own\\.$")));
        const QString base = SingleInstance::defaultBase();
        // An empty base stands for having no usable folder.
        QCOMPARE(base.isEmpty(), !single);
        // Both private rows give the same base, so a trailing slash can't split launches into two
        // groups. The user's number is part of the name.
        if (single) QCOMPARE(base, root.filePath(QStringLiteral("run/org.nimbrel.Nimbrel-%1").arg(::geteuid())));

        // Without a private folder both launches run windows and nothing is written anywhere.
        SingleInstance first(base);
        QSignalSpy firstPrimary(&first, &SingleInstance::primary);
        first.start({});
        // The first launch becomes primary in either case; with an empty base it simply has no
        // lock or socket.
        QCOMPARE(firstPrimary.size(), 1);
        SingleInstance second(base);
        QSignalSpy secondPrimary(&second, &SingleInstance::primary);
        QSignalSpy handedOver(&second, &SingleInstance::handedOver);
        second.start({QStringLiteral("/x.png")});
        // The hand-over shows that the socket works in the chosen folder.
        if (single) {
            QVERIFY(handedOver.wait(patience));
        } else {
            // Already primary when start() returns, as there is no one to wait for.
            QCOMPARE(secondPrimary.size(), 1);
            // Sockets are listed under QDir::System, not Files, so both filters are needed to
            // catch a lock or a socket left in a refused folder.
            for (const QString& name :
                 {QStringLiteral("run"), QStringLiteral("open"), QStringLiteral("shared"), QStringLiteral("theirs")})
                QVERIFY(QDir(root.filePath(name)).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty());
            QVERIFY(QDir::current()
                        .entryList({QStringLiteral("*.lock"), QStringLiteral("*.socket")}, QDir::Files | QDir::System)
                        .isEmpty());
        }
    }
};

// Supplies main() with the application object that the event loop needs. The moc output is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(SingleInstanceTest)
#include "single-instance-test.moc"
