#include "ExportCommand.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <QCoreApplication>
#include <QFile>

#include "ExitStatus.h"
#include "ExportTask.h"
#include "LocalFiles.h"
#include "Outcome.h"
#include "PolicyOption.h"
#include "RunFolder.h"

namespace nimbrel_cli {

namespace {

// The progress line appears only for batches larger than this.
constexpr qint64 progressFrom = 5;

const std::string exportHelp =
    "Usage: nimbrel export [--policy " + policyChoices() + "] [--keep-format] [--zip] [--no-audit] --to DEST PATH...\n"
    "\n"
    "Copies every image among PATH... (files, and the supported images inside folders, hidden\n"
    "names skipped) into a private working folder, cleans each copy and saves the clean copies\n"
    "into the existing folder DEST, then prints \"Saved NAME.\". One clean copy is saved as a\n"
    "file, several as a new folder \"Nimbrel Copies XXXXXXXX\"; nothing in DEST is ever replaced,\n"
    "and on failure nothing is saved at all. Originals are only read.\n" +
    policyHelp() +
    "  --keep-format    clean HEIC, HEIF, AVIF and TIFF files in their own format (named with the\n"
    "                   original's extension); without it they are saved as new TIFFs\n"
    "  --zip            save one archive \"Nimbrel Copies.zip\" instead\n"
    "  --no-audit       leave out \"Audit.json\" and \"Audit.csv\"\n"
    "  --to DEST        the folder to save into\n"
    "Exit status: 0 saved, 64 usage error, 65 an image cannot be used or none was found,\n"
    "70 internal error, 74 file error or out of memory, 128+N stopped by signal N (TERM, INT,\n"
    "HUP): the private copies are removed and nothing is saved unless \"Saved NAME.\" was printed.\n"
    "On failure the reason is the last line of standard error.\n";

struct Request {
    NimbrelEngine::Policy policy = defaultPolicy;
    NimbrelEngine::CodecCopy codecCopy = NimbrelEngine::CodecCopy::rebuildTIFF;
    bool zip = false;
    bool auditFiles = true;
    QString destination;
    QStringList paths;
};

// Thrown by parse() and caught in exportCommand, which prints the message above the help and
// returns 64.
struct Usage {
    std::string message;
};

QString path(const std::string& argument) { return QFile::decodeName(QByteArray::fromStdString(argument)); }

Request parse(const std::vector<std::string>& args) {
    Request request;
    bool options = true, haveDestination = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](std::string_view option) -> std::string {
            if (a.size() > option.size() && a[option.size()] == '=') return a.substr(option.size() + 1);
            if (i + 1 >= args.size()) throw Usage{std::string(option) + " needs a value"};
            return args[++i];
        };
        if (!options || a.empty() || a[0] != '-' || a == "-") {
            request.paths << path(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "--keep-format") {
            request.codecCopy = NimbrelEngine::CodecCopy::keepFormat;
        } else if (a == "--zip") {
            request.zip = true;
        } else if (a == "--no-audit") {
            request.auditFiles = false;
        } else if (a == "--policy" || a.starts_with("--policy=")) {
            const std::string name = value("--policy");
            const auto policy = policyNamed(name);
            if (!policy) throw Usage{unknownPolicy(name)};
            request.policy = *policy;
        } else if (a == "--to" || a.starts_with("--to=")) {
            request.destination = path(value("--to"));
            haveDestination = true;
        } else {
            throw Usage{"unknown option '" + a + "'"};
        }
    }
    if (!haveDestination || request.destination.isEmpty()) throw Usage{"--to DEST is required"};
    if (request.paths.isEmpty()) throw Usage{"expected at least one PATH"};
    return request;
}

// Qt reports through its log; standard error carries only this command's lines.
void quiet(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) std::abort();
}

// There is no default label, so a compiler can warn when a new kind is added without a status.
Failure failureOf(Outcome::Kind kind) {
    switch (kind) {
    case Outcome::Kind::image: return Failure::image;
    case Outcome::Kind::file: return Failure::file;
    case Outcome::Kind::memory: return Failure::memory;
    case Outcome::Kind::success:  // not a failure: never asked
    case Outcome::Kind::stopped:  // only a signal stops the work, and it gives its own status
    case Outcome::Kind::internal: return Failure::internal;
    }
    return Failure::internal;
}

// The signal that asked the command to stop, 0 while none has. The handler only stores it; the
// work reads it at its safe points and ends through the usual clean-up.
std::atomic<int> stopSignal = 0;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores without a lock");

// Runs inside a signal handler, where little is allowed, so it does no more than one lock-free
// store. Relaxed order is enough because no other data is published with the number.
void noteStop(int signal) { stopSignal.store(signal, std::memory_order_relaxed); }

// SIGTERM, SIGINT and SIGHUP stop the work at its next safe point instead of leaving the private
// copies behind; a signal the caller set to be ignored (nohup) stays ignored. The same signal
// again ends the process at once, should the work never reach a safe point.
void catchStopSignals() {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        // With a null new action, sigaction only reports the current one, so an ignored signal is
        // left untouched.
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = noteStop;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
        // SA_RESETHAND restores the default action after the first delivery, for that signal
        // alone: SIGINT followed by SIGTERM is still caught, and the later number is kept.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

// On a terminal, batches larger than progressFrom show how many files are cleaned; the progress
// is heard from one cleaning thread at a time.
bool progressShown = false;

void showProgress(std::int64_t done, std::int64_t total) {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (!terminal || total <= progressFrom) return;
    std::fprintf(stderr, "\r%lld of %lld files", static_cast<long long>(done), static_cast<long long>(total));
    std::fflush(stderr);
    progressShown = true;
}

}  // namespace

int exportCommand(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            std::fwrite(exportHelp.data(), 1, exportHelp.size(), stdout);
            return exitOK;
        }
    }
    Request request;
    try {
        request = parse(args);
    } catch (const Usage& usage) {
        std::fprintf(stderr, "nimbrel: %s\n\n", usage.message.c_str());
        std::fwrite(exportHelp.data(), 1, exportHelp.size(), stderr);
        return exitStatus(Failure::usage);
    }

    catchStopSignals();
    int argc = 1;
    char name[] = "nimbrel";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(quiet);
    const LocalFiles::StopCheck stop = [] { return stopSignal.load(std::memory_order_relaxed) != 0; };
    Outcome outcome;
    QString saved;
    {
        // The private copies serve this one command: the folder goes with everything in it.
        const RunFolder run(LocalFiles::workingRoot());
        const ExportTask::Imported imported = ExportTask::importFiles(request.paths, run.path(), run.failure(), stop);
        outcome = imported.outcome;
        if (imported.outcome.succeeded()) {
            // Files left out for their size are named; the others are exported.
            if (const QString note = ExportTask::importNote(imported); !note.isEmpty())
                std::fprintf(stderr, "nimbrel: %s\n", note.toUtf8().constData());
            const ExportTask::Exported exported =
                ExportTask::exportEntries({imported.entries, request.policy, request.codecCopy, request.auditFiles,
                                           request.zip, request.destination},
                                          run.path(), run.failure(), showProgress, stop);
            outcome = exported.outcome;
            if (exported.outcome.succeeded()) saved = ExportTask::savedNote(exported);
        }
    }

    if (progressShown) std::fputs("\r\033[K", stderr);
    if (outcome.succeeded()) std::printf("%s\n", saved.toUtf8().constData());
    if (const int signal = stopSignal.load()) {
        if (!outcome.succeeded())
            std::fprintf(stderr, "nimbrel: stopped by SIG%s; nothing was saved\n", ::sigabbrev_np(signal));
        return 128 + signal;
    }
    if (!outcome.succeeded()) {
        if (!outcome.subject.isEmpty())
            std::fprintf(stderr, "nimbrel: nothing was saved: %s cannot be exported\n",
                         outcome.subject.toUtf8().constData());
        std::fprintf(stderr, "%s\n", outcome.description.toUtf8().constData());
        return exitStatus(failureOf(outcome.kind));
    }
    return exitOK;
}

}  // namespace nimbrel_cli

// C linkage gives the entry point a plain, unmangled name to be found by. The argument is still a
// C++ vector, so the caller needs a compatible standard library, and the pointer must not be null.
extern "C" int nimbrel_export_command(const std::vector<std::string>* args) {
    return nimbrel_cli::exportCommand(*args);
}
