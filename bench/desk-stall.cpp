// The window never blocks: the longest gap between ticks of a 1 ms heartbeat on the GUI thread
// while the real window and Workspace inspect a large PNG (about 12,000 IDAT chunks, all listed
// in the open blocks section), import a folder of many files (until every row carries its marks)
// and export many files. The work itself runs on background threads; every gap is time the
// window could not repaint or take input. Each scenario also names its slowest single event delivery.
//
//   desk-stall [PNG_MEGABYTES=100] [FOLDER_FILES=1000] [EXPORT_FILES=200] [--no-window] [--trace]
//
// --no-window runs the same work without showing the window (what the Workspace costs alone);
// --trace lists every event delivery over a few milliseconds. Runs on the offscreen platform
// unless another is asked for (QT_QPA_PLATFORM=xcb with a display).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Desk.h"
#include "Workspace.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

bool tracing = false;

// Times every event delivery on the GUI thread, to name what a stall consisted of.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        const int depth = depth_++;
        const int type = static_cast<int>(event->type());
        // Named before delivery: a deferred delete destroys its receiver.
        const char* receiverClass = receiver->metaObject()->className();
        QElapsedTimer took;
        took.start();
        const bool done = QApplication::notify(receiver, event);
        const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
        --depth_;
        if (tracing && ms > 3.0) std::printf("  %*s%.1f ms: event %d to %s\n", 2 * depth, "", ms, type, receiverClass);
        if (depth == 0 && ms > slowestMs_) {
            slowestMs_ = ms;
            slowest_ = QStringLiteral("%1 ms, event %2 to %3")
                           .arg(ms, 0, 'f', 1)
                           .arg(type)
                           .arg(QString::fromLatin1(receiverClass));
        }
        return done;
    }

    // The slowest top-level delivery since the last call.
    QString takeSlowest() {
        const QString what = slowest_;
        slowest_.clear();
        slowestMs_ = 0;
        return what;
    }

private:
    int depth_ = 0;
    double slowestMs_ = 0;
    QString slowest_;
};

class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    // Counts from now: work done before the first tick is a stall too.
    void start() {
        longest_ = 0;
        last_ = 0;
        clock_.start();
        timer_.start();
    }
    // The longest gap, the one still open included, in milliseconds.
    double stop() {
        timer_.stop();
        longest_ = std::max(longest_, clock_.nsecsElapsed() - last_);
        return static_cast<double>(longest_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

void runUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void writeBytes(const QString& path, const NimbrelEngine::Bytes& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::exit(1);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// An RGBA noise image stored with the least compression: about `megabytes` MB of PNG.
void writeLargePng(const QString& path, int megabytes) {
    const int side = static_cast<int>(std::sqrt(megabytes * 1e6 / 4));
    QImage image(side, side, QImage::Format_ARGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) line[x] = random->generate();
    }
    QImageWriter writer(path, "png");
    writer.setQuality(100);
    if (!writer.write(image)) std::exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    std::vector<int> counts;
    bool showWindow = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-window") == 0) showWindow = false;
        else if (std::strcmp(argv[i], "--trace") == 0) tracing = true;
        else counts.push_back(std::atoi(argv[i]));
    }
    const int pngMegabytes = counts.size() > 0 ? counts[0] : 100;
    const int folderFiles = counts.size() > 1 ? counts[1] : 1000;
    const int exportFiles = counts.size() > 2 ? counts[2] : 200;

    QTemporaryDir dir;
    for (const char* folder : {"folder", "out"}) QDir(dir.path()).mkpath(QLatin1String(folder));
    Workspace work(dir.filePath(QStringLiteral("work")));  // made private by the Workspace itself
    Desk desk(work);
    // The worst case: the blocks section open, so the block names of the file are laid out.
    desk.findChild<QToolButton*>(QStringLiteral("blocksToggle"))->setChecked(true);
    if (showWindow) {
        desk.show();
        // The window's first paint and the sample preview are start-up, not part of a scenario.
        runUntil([&] { return desk.windowHandle() && desk.windowHandle()->isExposed(); });
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    Heartbeat heartbeat;
    QElapsedTimer took;
    const auto begin = [&] {
        app.takeSlowest();
        heartbeat.start();
        took.start();
    };
    const auto report = [&](const QString& scenario) {
        const double stall = heartbeat.stop();
        std::printf("%s: longest stall %.1f ms (%lld ms in all); slowest event %s\n", qPrintable(scenario), stall,
                    took.elapsed(), qPrintable(app.takeSlowest()));
    };
    const auto settled = [&] { return !work.busy() && (work.before() || !work.message().isEmpty()); };

    const QString png = dir.filePath(QStringLiteral("large.png"));
    writeLargePng(png, pngMegabytes);
    begin();
    work.importFiles({png});
    runUntil(settled);
    report(QStringLiteral("inspect a %1-byte PNG").arg(QFileInfo(png).size()));

    const NimbrelEngine::Bytes sample = NimbrelEngine::sample();
    for (int i = 0; i < folderFiles; ++i)
        writeBytes(dir.filePath(QStringLiteral("folder/photo-%1.png").arg(i)), sample);
    begin();
    work.importFiles({dir.filePath(QStringLiteral("folder"))});
    runUntil([&] { return work.entries().size() > folderFiles && settled(); });
    const qint64 imported = took.elapsed();
    // The look at each file, for the marks of its row, goes on after the import.
    runUntil([&] { return !work.screening(); });
    report(QStringLiteral("import a folder of %1 files (listed after %2 ms) and mark every row")
               .arg(folderFiles)
               .arg(imported));

    const QList<Entry> chosen = work.entries().mid(1, exportFiles);
    bool exported = false;
    QObject::connect(&work, &Workspace::exportFinished, [&] { exported = true; });
    begin();
    work.exportCopies(chosen, work.policy(), true, false, dir.filePath(QStringLiteral("out")));
    runUntil([&] { return exported; });
    report(QStringLiteral("export %1 files with audit (%2)").arg(chosen.size()).arg(work.message()));
    return 0;
}
