// Where the time of an export goes: intake, staging and delivery timed apart over one folder,
// with the same LocalFiles calls that `nimbrel export` makes.
// Usage: export-phases [--policy rights|ai|full] [--no-audit] [--zip] SOURCE DEST
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "LocalFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    NimbrelEngine::Policy policy = NimbrelEngine::Policy::rights;
    bool auditFiles = true, zip = false;
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-audit")) auditFiles = false;
        else if (!std::strcmp(argv[i], "--zip")) zip = true;
        else if (!std::strcmp(argv[i], "--policy") && i + 1 < argc) {
            const std::string_view name = argv[++i];
            policy = name == "ai" ? NimbrelEngine::Policy::ai
                     : name == "full" ? NimbrelEngine::Policy::full
                                      : NimbrelEngine::Policy::rights;
        } else paths << QString::fromLocal8Bit(argv[i]);
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: export-phases [--policy rights|ai|full] [--no-audit] [--zip] SOURCE DEST\n");
        return 64;
    }
    // The working folder sits on the file system a real run's would, beside the working root
    // rather than in it: a root made here would not be the private one a run needs.
    const QString cache = QFileInfo(LocalFiles::workingRoot()).path();
    QDir().mkpath(cache);
    QTemporaryDir work(cache + "/Nimbrel-bench-XXXXXX");

    try {
        Clock::time_point start = Clock::now();
        const QList<Entry> entries = LocalFiles::collect({paths[0]}, work.path());
        const double intake = millisSince(start);
        start = Clock::now();
        const QStringList staged = LocalFiles::stageCopies(entries, policy, NimbrelEngine::CodecCopy::rebuildTIFF, auditFiles, zip, work.path());
        const double staging = millisSince(start);
        start = Clock::now();
        const QString delivered = LocalFiles::deliver(staged, paths[1]);
        const double delivery = millisSince(start);
        start = Clock::now();
        LocalFiles::removeStaging(staged, work.path());
        const double cleanup = millisSince(start);
        const double total = intake + staging + delivery + cleanup;
        std::printf("%lld files -> %s\n", static_cast<long long>(entries.size()), qPrintable(delivered));
        std::printf("intake %.1f ms, staging %.1f ms, delivery %.1f ms, staging clean-up %.1f ms: %.1f ms, %.0f files/s\n",
                    intake, staging, delivery, cleanup, total, 1000.0 * double(entries.size()) / total);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
