#include "Workspace.h"

#include <openssl/crypto.h>

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThread>

#include "Background.h"
#include "ExportTask.h"
#include "FailureText.h"
#include "FileError.h"
#include "FileSystem.h"
#include "LocalFiles.h"
#include "RunFolder.h"
#include "SelectedInspection.h"

using NimbrelEngine::Policy;

namespace {

// What a background inspection hands back: a result, a failure, or nothing for a request that
// was overtaken before it finished.
struct InspectionAnswer {
    std::optional<InspectionResult> result;
    std::optional<Outcome> failure;
};

using ImportAnswer = ExportTask::Imported;

struct ScreeningAnswer {
    QUuid id;
    std::optional<Finding> finding;
};

using ExportAnswer = ExportTask::Exported;

}  // namespace

Workspace::Workspace(QObject* parent) : Workspace(LocalFiles::workingRoot(), parent) {}

Workspace::Workspace(const QString& root, QObject* parent)
    : QObject(parent), run_(std::make_unique<RunFolder>(root)) {
    directory_ = run_->path();
    // A working folder that cannot be used is the first thing the window shows; every import
    // and export then ends with the same description.
    if (run_->failure()) setMessage(run_->failure()->description());
    // OpenSSL (the engine's digests, libzip's names) would free its state at exit while worker
    // threads, which Qt ends without joining, may still be freeing theirs; it is set up here, on
    // the main thread and before any worker uses it, and left to the end of the process.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // An export cleans on threads of its own beside the pool's; the pool keeps one thread more
    // than the cores so that an inspection never waits behind an import or export.
    pool_.setMaxThreadCount(QThread::idealThreadCount() + 1);
}

Workspace::~Workspace() {
    inspection_.request_stop();
    job_.request_stop();
    screeningStop_.request_stop();
    // The working folder (run_) goes after this; no task may still write into it then.
    pool_.waitForDone();
}

void Workspace::setEntries(QList<Entry> list) {
    entries_ = std::move(list);
    emit entriesChanged();
}

void Workspace::setSelected(std::optional<QUuid> id) {
    const bool differs = selected_ != id;
    selected_ = id;
    emit selectedChanged();
    if (differs) refresh();
}

void Workspace::setPolicy(Policy policy) {
    const bool differs = policy_ != policy;
    policy_ = policy;
    emit policyChanged();
    // What could not be cleaned under the old preset may be cleaned under the new one.
    if (differs && !failures_.isEmpty()) setFailures({});
    if (differs) {
        refresh();
        rescreen();
    }
}

void Workspace::setCodecCopy(NimbrelEngine::CodecCopy codecCopy) {
    const bool differs = codecCopy_ != codecCopy;
    codecCopy_ = codecCopy;
    emit codecCopyChanged();
    // A file whose rebuilt TIFF was refused (several images, the ai preset) may keep its format.
    if (differs && !failures_.isEmpty()) setFailures({});
    if (differs) {
        refresh();
        rescreen();
    }
}

void Workspace::setReport(std::optional<NimbrelEngine::MetadataAuditReport> value) {
    report_ = std::move(value);
    emit reportChanged();
}

void Workspace::setBefore(std::optional<NimbrelEngine::Snapshot> value) {
    before_ = std::move(value);
    emit beforeChanged();
}

void Workspace::setThumbnail(std::optional<QImage> value) {
    thumbnail_ = std::move(value);
    emit thumbnailChanged();
}

void Workspace::setMessage(QString text) {
    message_ = std::move(text);
    emit messageChanged();
}

void Workspace::setBusy(bool on) {
    busy_ = on;
    emit busyChanged();
    // The background inspection's count shows again once the import or export is over.
    if (!on) showScreening();
}

void Workspace::showScreening() {
    if (busy_) return;  // an import or export shows its own count
    if (!screening()) {
        screeningTotal_ = 0;
        if (jobProgress_.stage == JobProgress::Stage::inspecting) setJobProgress({});
        return;
    }
    const qint64 left = unscreened_.size() + screeningCurrent_;
    setJobProgress({JobProgress::Stage::inspecting, std::max<qint64>(0, screeningTotal_ - left), screeningTotal_});
}

void Workspace::stopScreening() {
    screenings_.renew();
    screeningStop_.request_stop();
    screeningStop_ = std::stop_source();
    screeningCurrent_ = 0;
    unscreened_.clear();
    showScreening();
}

void Workspace::setFailures(Failures value) {
    // A row shows its entry's failure as its finding: each entry marked or unmarked is redrawn.
    QList<QUuid> changed = failures_.keys();
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        if (failures_.value(it.key()) != it.value()) changed.append(it.key());
    failures_ = std::move(value);
    emit failuresChanged();
    for (const QUuid& id : changed) emit findingChanged(id);
}

void Workspace::setJobProgress(JobProgress value) {
    jobProgress_ = value;
    emit jobProgressChanged();
}

void Workspace::setReports(bool on) {
    reports_ = on;
    emit reportsChanged();
}

std::optional<Entry> Workspace::selectedEntry() const {
    if (!selected_) return std::nullopt;
    for (const Entry& entry : entries_)
        if (entry.id == *selected_) return entry;
    return std::nullopt;
}

void Workspace::add(const QList<Entry>& newEntries) {
    setEntries(entries_ + newEntries);
    if (newEntries.isEmpty()) return;
    setSelected(newEntries.first().id);
    // After the selection, so that the selected entry's inspection also gives its finding.
    screenEntries(newEntries);
}

void Workspace::addData(NimbrelEngine::ByteSpan bytes, const QString& name) {
    if (static_cast<std::int64_t>(bytes.size()) > LocalFiles::sizeLimit)
        throw NimbrelEngine::ImageError(NimbrelEngine::ImageError::large);
    if (run_->failure()) throw *run_->failure();
    const QString path = directory_ + u'/' + LocalFiles::sys::uuidText();
    try {
        LocalFiles::sys::writeNew(path, bytes, 0600);
    } catch (const FileError& e) {
        throw e.named(name);
    }
    add({Entry{QUuid::createUuid(), name, path}});
}

void Workspace::removeSelected() {
    const std::optional<Entry> entry = selectedEntry();
    if (!entry) return;
    QFile::remove(entry->url);
    QList<Entry> rest = entries_;
    rest.removeIf([&](const Entry& e) { return e.id == entry->id; });
    findings_.remove(entry->id);
    unscreened_.removeIf([&](const Entry& e) { return e.id == entry->id; });
    setEntries(rest);
    if (failures_.contains(entry->id)) {
        Failures marked = failures_;
        marked.remove(entry->id);
        setFailures(std::move(marked));
    }
    setSelected(entries_.isEmpty() ? std::nullopt : std::optional<QUuid>(entries_.first().id));
}

void Workspace::drop(const QList<QUuid>& ids) {
    QList<Entry> rest;
    for (const Entry& entry : entries_) {
        if (ids.contains(entry.id)) QFile::remove(entry.url);
        else rest.append(entry);
    }
    Failures marked = failures_;
    for (const QUuid& id : ids) marked.remove(id);
    setEntries(std::move(rest));
    setFailures(std::move(marked));
    if (!selectedEntry()) setSelected(entries_.isEmpty() ? std::nullopt : std::optional<QUuid>(entries_.first().id));
}

void Workspace::removeFailed() {
    if (busy_ || failures_.isEmpty()) return;
    drop(failures_.keys());
}

void Workspace::clear() {
    if (busy_ || entries_.isEmpty()) return;
    QList<QUuid> all;
    for (const Entry& entry : entries_) all.append(entry.id);
    drop(all);
}

void Workspace::cancel() {
    if (busy_) job_.request_stop();
    // Rows not yet looked at stay unmarked; a new import or preset looks again.
    else if (screening()) stopScreening();
}

LocalFiles::StopCheck Workspace::startJob() {
    job_ = std::stop_source();
    return [token = job_.get_token(), stop = stop_] { return token.stop_requested() || (stop && stop()); };
}

void Workspace::refresh() {
    inspections_.renew();
    inspection_.request_stop();
    inspection_ = std::stop_source();
    const Policy requestPolicy = policy_;
    const NimbrelEngine::CodecCopy requestCodecCopy = codecCopy_;
    setReport(std::nullopt);
    setBefore(std::nullopt);
    setThumbnail(std::nullopt);
    setMessage(QString());
    inspectedNow_.reset();
    const std::optional<Entry> entry = selectedEntry();
    if (!entry) return;
    inspectedNow_ = entry->id;

    auto work = [stop = inspection_.get_token(), entry = *entry, requestPolicy,
                 requestCodecCopy]() -> InspectionAnswer {
        try {
            return {inspect(entry, requestPolicy, requestCodecCopy, stop), std::nullopt};
        } catch (...) {
            return {std::nullopt, Outcome::ofCurrentException()};
        }
    };
    auto done = [this, id = entry->id](const InspectionAnswer& answer) {
        inspectedNow_.reset();
        if (answer.result) {
            unscreened_.removeIf([&](const Entry& e) { return e.id == id; });
            storeFinding(id, answer.result->finding);
            setBefore(answer.result->before);
            setThumbnail(answer.result->thumbnail);
            setReport(answer.result->report);
            // A note set since the request began (files not added, say) stays unless the file
            // has something to say itself.
            if (!answer.result->message.isEmpty()) setMessage(answer.result->message);
        } else if (answer.failure) {
            setMessage(answer.failure->description);
        }
        // Without an answer of its own the entry is looked at like any other.
        screenNext();
        showScreening();
    };
    Background::runLatest<InspectionAnswer>(this, &pool_, inspections_, std::move(work), std::move(done));
}

void Workspace::loadSample() {
    try {
        addData(NimbrelEngine::sample(), QStringLiteral("Roveruva.png"));
    } catch (...) {
        setMessage(Outcome::ofCurrentException().description);
    }
}

void Workspace::importFiles(const QStringList& locations) {
    if (busy_) return;
    setBusy(true);
    setJobProgress({JobProgress::Stage::adding, 0, 0});
    // The count reaches the main thread as queued calls, ahead of the answer.
    LocalFiles::Progress counted = [this](std::int64_t done, std::int64_t total) {
        QMetaObject::invokeMethod(
            this, [this, done, total] { setJobProgress({JobProgress::Stage::adding, done, total}); }, Qt::QueuedConnection);
    };
    auto work = [locations, folder = directory_, unusable = run_->failure(), stop = startJob(),
                 counted = std::move(counted)]() -> ImportAnswer {
        return ExportTask::importFiles(locations, folder, unusable, stop, counted);
    };
    Background::run<ImportAnswer>(this, &pool_, std::move(work), [this](const ImportAnswer& answer) {
        if (answer.outcome.succeeded()) add(answer.entries);
        else if (answer.outcome.kind == Outcome::Kind::stopped)
            setMessage(QStringLiteral("Import cancelled. Nothing was added."));
        else setMessage(answer.outcome.description);
        setJobProgress({});
        // Files refused for their size are named once the others are in.
        if (!answer.oversize.isEmpty()) setMessage(ExportTask::importNote(answer));
        setBusy(false);
        emit importFinished(answer.outcome);
    });
}

void Workspace::exportCopies(const QList<Entry>& exportEntries, Policy exportPolicy, bool auditFiles, bool zip,
                             const QString& destination) {
    if (busy_) return;
    setBusy(true);
    setJobProgress({JobProgress::Stage::cleaning, 0, exportEntries.size()});
    auto work = [exportEntries, exportPolicy, codecCopy = codecCopy_, auditFiles, zip, destination, folder = directory_,
                 unusable = run_->failure(), stop = startJob(),
                 engineStop = job_.get_token()](QPromise<ExportAnswer>& promise) {
        const auto progress = [&promise](std::int64_t done, std::int64_t total) {
            promise.setProgressRange(0, static_cast<int>(total));
            promise.setProgressValue(static_cast<int>(done));
        };
        promise.addResult(ExportTask::exportEntries({exportEntries, exportPolicy, codecCopy, auditFiles, zip, destination},
                                                    folder, unusable, progress, stop, engineStop));
    };
    auto* watcher = Background::run<ExportAnswer>(this, &pool_, std::move(work), [this](const ExportAnswer& answer) {
        const bool stoppedAtEntry =
            !answer.failedEntry.isNull() && answer.outcome.kind != Outcome::Kind::stopped &&
            std::any_of(entries_.cbegin(), entries_.cend(), [&](const Entry& e) { return e.id == answer.failedEntry; });
        if (answer.outcome.succeeded()) {
            if (!failures_.isEmpty()) setFailures({});
        } else if (stoppedAtEntry) {
            Failures marked = failures_;
            marked.insert(answer.failedEntry, answer.failedReason);
            setFailures(std::move(marked));
            // Selecting it shows why; its inspection may replace the message with its own words.
            setSelected(answer.failedEntry);
        }
        if (answer.outcome.succeeded())
            setMessage(ExportTask::savedNote(answer));
        else if (answer.outcome.kind == Outcome::Kind::stopped)
            setMessage(QStringLiteral("Export cancelled. Nothing was saved."));
        else setMessage(FailureText::forWindow(answer.outcome.description));
        setJobProgress({});
        setBusy(false);
        emit exportFinished(answer.outcome);
    });
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, [this, watcher](int done) {
        setJobProgress({JobProgress::Stage::cleaning, done, watcher->progressMaximum()});
        emit progress(done, watcher->progressMaximum());
    });
}

std::optional<Finding> Workspace::finding(const QUuid& id) const {
    const auto found = findings_.constFind(id);
    const auto failed = failures_.constFind(id);
    // An export that stopped at the entry knows best why it cannot be cleaned.
    if (failed != failures_.constEnd()) {
        Finding finding = found != findings_.constEnd() ? *found : Finding{};
        finding.problem = *failed;
        return finding;
    }
    if (found == findings_.constEnd()) return std::nullopt;
    return *found;
}

bool Workspace::screening() const { return !unscreened_.isEmpty() || screeningCurrent_ > 0; }

void Workspace::screenEntries(const QList<Entry>& list) {
    if (!screening()) screeningTotal_ = 0;
    unscreened_ += list;
    screeningTotal_ += list.size();
    screenNext();
    showScreening();
}

void Workspace::rescreen() {
    stopScreening();
    screenEntries(entries_);
}

void Workspace::screenNext() {
    const int most = std::max(1, QThread::idealThreadCount());
    while (screeningRunning_ < most && !unscreened_.isEmpty()) {
        // The selected entry first, then in queue order; the one under full inspection waits.
        qsizetype next = -1;
        for (qsizetype at = 0; at < unscreened_.size(); ++at) {
            const QUuid& id = unscreened_[at].id;
            if (id == inspectedNow_) continue;
            if (id == selected_) {
                next = at;
                break;
            }
            if (next < 0) next = at;
        }
        if (next < 0) break;
        const Entry entry = unscreened_.takeAt(next);
        ++screeningRunning_;
        ++screeningCurrent_;
        auto work = [entry, policy = policy_, codecCopy = codecCopy_,
                     stop = screeningStop_.get_token()]() -> ScreeningAnswer {
            return {entry.id, screen(entry, policy, codecCopy, stop)};
        };
        // Every look ends here, so that the next may start; only a current one stores its finding.
        auto done = [this, request = screenings_.current()](const ScreeningAnswer& answer) {
            --screeningRunning_;
            if (screenings_.isCurrent(request)) {
                --screeningCurrent_;
                const bool listed =
                    std::any_of(entries_.cbegin(), entries_.cend(), [&](const Entry& e) { return e.id == answer.id; });
                if (answer.finding && listed) storeFinding(answer.id, *answer.finding);
            }
            screenNext();
            showScreening();
        };
        Background::run<ScreeningAnswer>(this, &pool_, std::move(work), std::move(done));
    }
}

void Workspace::storeFinding(const QUuid& id, const Finding& finding) {
    findings_.insert(id, finding);
    emit findingChanged(id);
}
