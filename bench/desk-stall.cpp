// The window never blocks: the longest gap between ticks of a 1 ms heartbeat on the GUI thread
// while the real window and Workspace inspect a large PNG (about 12,000 IDAT chunks, all listed
// in the open blocks section), import a folder of many files and export many files. The work itself runs on background threads; every gap is time the window
// could not repaint or take input.
//
//   desk-stall [PNG_MEGABYTES=100] [FOLDER_FILES=1000] [EXPORT_FILES=200]
//
// Runs on the offscreen platform unless a display is given (QT_QPA_PLATFORM=xcb).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "Desk.h"
#include "NimbrelEngine.h"
#include "Workspace.h"

namespace {

class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    // The longest gap since start, in milliseconds.
    double stop() {
        timer_.stop();
        return static_cast<double>(longest_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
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

// An RGBA noise image stored without compression: about `megabytes` MB of PNG.
void writeLargePng(const QString& path, int megabytes) {
    const int side = static_cast<int>(std::sqrt(megabytes * 1e6 / 4));
    QImage image(side, side, QImage::Format_ARGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) line[x] = random->generate();
    }
    QImageWriter writer(path, "png");
    writer.setQuality(100);  // least compression
    if (!writer.write(image)) std::exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pngMegabytes = argc > 1 ? std::atoi(argv[1]) : 100;
    const int folderFiles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int exportFiles = argc > 3 ? std::atoi(argv[3]) : 200;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("work"));
    QDir(dir.path()).mkpath(QStringLiteral("folder"));
    QDir(dir.path()).mkpath(QStringLiteral("out"));
    Workspace work(dir.filePath(QStringLiteral("work")));
    Desk desk(work);
    desk.show();
    // The worst case: the blocks section open, so every block name of the file is laid out.
    desk.findChild<QToolButton*>(QStringLiteral("blocksToggle"))->setChecked(true);
    Heartbeat heartbeat;
    const auto settled = [&] { return !work.busy() && (work.before() || !work.message().isEmpty()); };

    const QString png = dir.filePath(QStringLiteral("large.png"));
    writeLargePng(png, pngMegabytes);
    heartbeat.start();
    QElapsedTimer took;
    took.start();
    work.importFiles({png});
    runUntil(settled);
    std::printf("inspect %lld-byte PNG: longest stall %.1f ms (%lld ms in all)\n", QFileInfo(png).size(),
                heartbeat.stop(), took.elapsed());

    const NimbrelEngine::Bytes sample = NimbrelEngine::sample();
    for (int i = 0; i < folderFiles; ++i)
        writeBytes(dir.filePath(QStringLiteral("folder/photo-%1.png").arg(i)), sample);
    heartbeat.start();
    took.restart();
    work.importFiles({dir.filePath(QStringLiteral("folder"))});
    runUntil([&] { return work.entries().size() > folderFiles && settled(); });
    std::printf("import a folder of %d files: longest stall %.1f ms (%lld ms in all)\n", folderFiles,
                heartbeat.stop(), took.elapsed());

    const QList<Entry> chosen = work.entries().mid(1, exportFiles);
    bool exported = false;
    QObject::connect(&work, &Workspace::exportFinished, [&] { exported = true; });
    heartbeat.start();
    took.restart();
    work.exportCopies(chosen, work.policy(), true, false, dir.filePath(QStringLiteral("out")));
    runUntil([&] { return exported; });
    std::printf("export %lld files with audit: longest stall %.1f ms (%lld ms in all) -> %s\n",
                static_cast<long long>(chosen.size()), heartbeat.stop(), took.elapsed(), qPrintable(work.message()));
    return 0;
}
