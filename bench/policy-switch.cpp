// Rapid policy switching on one large file: how long the main thread is ever blocked, how many
// reports reach the window, and how soon the last policy's report arrives.
// Usage: policy-switch FILE [SWITCHES] [INTERVAL_MS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "LocalFiles.h"
#include "Workspace.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: policy-switch FILE [SWITCHES] [INTERVAL_MS]\n");
        return 64;
    }
    const int switches = argc > 2 ? std::atoi(argv[2]) : 12;
    const int interval = argc > 3 ? std::atoi(argv[3]) : 25;
    // Beside the working root, not in it: a root this made would not be the private one a run needs.
    const QString cache = QFileInfo(LocalFiles::workingRoot()).path();
    QDir().mkpath(cache);
    QTemporaryDir root(cache + "/Nimbrel-bench-XXXXXX");
    Workspace work(root.path());

    // The longest gap between two ticks of a 1 ms timer is the longest the main thread was busy.
    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick) longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    int published = 0;
    std::optional<NimbrelEngine::Policy> publishedPolicy;
    QObject::connect(&work, &Workspace::reportChanged, [&] {
        if (!work.report()) return;
        ++published;
        publishedPolicy = work.report()->policy;
    });

    int switched = 0;
    qint64 lastSwitch = 0, firstInspection = 0;
    QTimer switcher;
    const NimbrelEngine::Policy cycle[] = {NimbrelEngine::Policy::ai, NimbrelEngine::Policy::full,
                                           NimbrelEngine::Policy::rights};
    QObject::connect(&switcher, &QTimer::timeout, [&] {
        if (switched == 0) published = 0;
        work.setPolicy(cycle[switched % 3]);
        lastSwitch = clock.nsecsElapsed();
        if (++switched == switches) switcher.stop();
    });
    QObject::connect(&work, &Workspace::beforeChanged, [&] {
        if (!work.before()) return;
        if (!firstInspection) {
            firstInspection = clock.nsecsElapsed();
            ticker.start(1);
            switcher.start(interval);
        } else if (switched == switches) {
            app.quit();
        }
    });
    QObject::connect(&work, &Workspace::messageChanged, [&] {
        if (!work.message().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(work.message()));
            app.exit(1);
        }
    });

    clock.start();
    work.importFiles({QString::fromLocal8Bit(argv[1])});
    if (app.exec() != 0) return 1;

    const qint64 done = clock.nsecsElapsed();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("first inspection (import, preview, clean) %.0f ms\n", double(firstInspection) / 1e6);
    std::printf("%d policy switches %d ms apart: %d report(s) published, the last for \"%s\" (expected \"%s\")\n",
                switches, interval, published, publishedPolicy ? std::string(publishedPolicy->rawValue()).c_str() : "none",
                std::string(cycle[(switches - 1) % 3].rawValue()).c_str());
    std::printf("last switch to its report %.0f ms; longest main-thread stall %.1f ms; peak RSS %ld MiB\n",
                double(done - lastSwitch) / 1e6, double(longestGap) / 1e6, usage.ru_maxrss / 1024);
    return 0;
}
