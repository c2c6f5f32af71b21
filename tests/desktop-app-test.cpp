// The application object: one window and one workspace, which files handed over later reach.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <utility>

#include "Desk.h"
#include "NimbrelApp.h"
#include "Workspace.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

// An upper bound rather than a delay: the polling macros and waitForFinished return as soon as
// they are satisfied.
constexpr int patience = 20000;  // ms

// Gives the path back so that the call can stand inside the list of files to open. The QFile is
// destroyed, and so flushed and closed, before the caller goes on.
QString writeSample(const QString& path) {
    const NimbrelEngine::Bytes bytes = NimbrelEngine::sample();
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

int desks() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<Desk*>(w)) ++count;
    return count;
}

}  // namespace

// QTest runs each private slot as a test of its own. The first two drive a NimbrelApp in this
// process; the last two start the binary named by NIMBREL_DESKTOP, since exit codes and signals
// need a separate process.
class DesktopAppTest : public QObject {
    Q_OBJECT

private slots:
    void oneWindowAndOneWorkspace() {
        // Declared before the application so that it is destroyed after it: the work folder
        // outlives the workspace.
        QTemporaryDir dir;
        NimbrelApp app(dir.filePath(QStringLiteral("work")));
        Desk& desk = app.window();
        QCOMPARE(&app.window(), &desk);
        QCOMPARE(&app.workspace(), &desk.workspace());

        app.open({});
        QVERIFY(QTest::qWaitForWindowExposed(&desk));
        QCOMPARE(desk.windowTitle(), QStringLiteral("Nimbrel"));

        // Files handed over later arrive in the same window and workspace.
        app.open({writeSample(dir.filePath(QStringLiteral("a.png")))});
        // The import ends some time after open returns, so the count is polled while events are
        // processed.
        QTRY_COMPARE_WITH_TIMEOUT(app.workspace().entries().size(), 1, patience);
        QCOMPARE(desks(), 1);
        QCOMPARE(&app.window(), &desk);
    }

    void filesArrivingWhileBusyAreImportedAfter() {
        QTemporaryDir dir;
        NimbrelApp app(dir.filePath(QStringLiteral("work")));
        app.open({writeSample(dir.filePath(QStringLiteral("a.png")))});
        // Checked before any event is processed: if the first import were already over, the second
        // open would not meet a busy workspace and the test would prove nothing.
        QVERIFY(app.workspace().busy());
        app.open({writeSample(dir.filePath(QStringLiteral("b.png")))});
        QTRY_VERIFY_WITH_TIMEOUT(app.workspace().entries().size() == 2 && !app.workspace().busy(), patience);
        QCOMPARE(app.workspace().entries().at(1).name, QStringLiteral("b.png"));
    }

    // --help and --version print and exit without a display, and so without a window or a
    // private working folder.
    void helpAndVersionNeedNoDisplay() {
        const QString binary = qEnvironmentVariable("NIMBREL_DESKTOP");
        if (binary.isEmpty()) QSKIP("NIMBREL_DESKTOP names no window binary");
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("--version"), QStringLiteral("Nimbrel " NIMBREL_VERSION "\n")},
            {QStringLiteral("-v"), QStringLiteral("Nimbrel " NIMBREL_VERSION "\n")},
            {QStringLiteral("--help"), QStringLiteral("Usage: ")},
            {QStringLiteral("-h"), QStringLiteral("Usage: ")},
        };
        for (const auto& [argument, start] : cases) {
            QTemporaryDir dir;
            QProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // QT_QPA_PLATFORM goes too, because an inherited value such as offscreen would let a
            // window start without a display and hide the fault this test looks for.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
                env.remove(QString::fromLatin1(name));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
            program.setProcessEnvironment(env);
            program.start(binary, {argument});
            QVERIFY(program.waitForFinished(patience));
            // Checked before the exit code, which means something only after a normal exit.
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
            const QString out = QString::fromUtf8(program.readAllStandardOutput());
            QVERIFY2(out.startsWith(start), qPrintable(argument + u' ' + out));
            QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("cache/Nimbrel-Workspace"))));
        }
    }

    // A logout, Ctrl+C or a closed terminal closes the window as the user would: the private
    // copies leave with it rather than waiting for the next start.
    void aSignalClosesTheWindowAndRemovesThePrivateCopies() {
        const QString binary = qEnvironmentVariable("NIMBREL_DESKTOP");
        if (binary.isEmpty()) QSKIP("NIMBREL_DESKTOP names no window binary");
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            QTemporaryDir dir;
            const QString root = dir.filePath(QStringLiteral("cache/Nimbrel-Workspace"));
            QProcess window;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));  // no single instance: this window is its own
            window.setProcessEnvironment(env);
            window.start(binary, {writeSample(dir.filePath(QStringLiteral("a.png")))});
            QVERIFY(window.waitForStarted());
            // The run folder holds its lock and the private copy.
            const auto copies = [&] {
                const QStringList runs = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                // Anything but exactly one run folder counts as no files, so the polling below
                // goes on until the folder exists. Hidden files are listed as well.
                return runs.size() == 1 ? QDir(root + u'/' + runs.first()).entryList(QDir::Files | QDir::Hidden).size() : 0;
            };
            // The signal must wait for both files; sent earlier, it could find nothing to remove.
            QTRY_COMPARE_WITH_TIMEOUT(copies(), 2, patience);
            ::kill(static_cast<pid_t>(window.processId()), signal);
            QVERIFY(window.waitForFinished(patience));
            // The default action of these signals would end the process as a crash, so a normal
            // exit shows that the signal was handled.
            QCOMPARE(window.exitStatus(), QProcess::NormalExit);
            QVERIFY2(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(), qPrintable(root));
        }
    }
};

// Creates the QApplication the widgets need. The moc file is included below because the Q_OBJECT
// class is declared in a source file, not a header.
QTEST_MAIN(DesktopAppTest)
#include "desktop-app-test.moc"
