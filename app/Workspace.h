// The application's one view model: the imported files, the selection and policy, what the
// inspection of the selected file found, a status line and the busy flag. It lives on the main
// thread; file work runs on background tasks that receive values and hand values back.
//
// Every observed field announces each assignment through its NOTIFY signal, emitted after the
// value is stored, whether or not it changed; the window re-reads the field on the signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include "Background.h"
#include "Entry.h"
#include "JobProgress.h"
#include "LocalFiles.h"
#include "Outcome.h"
#include "Screening.h"
#include "nimbrel/NimbrelEngine.h"

class RunFolder;

class Workspace : public QObject {
    Q_OBJECT
    // Imported files, in import order.
    Q_PROPERTY(QList<Entry> entries READ entries NOTIFY entriesChanged)
    // id of the selected entry; assigning a different value re-inspects (refresh).
    Q_PROPERTY(std::optional<QUuid> selected READ selected WRITE setSelected NOTIFY selectedChanged)
    // Policy of the preview and of exports; assigning a different value re-inspects (refresh).
    Q_PROPERTY(NimbrelEngine::Policy policy READ policy WRITE setPolicy NOTIFY policyChanged)
    // How TIFF, HEIC, HEIF and AVIF copies are made, for the preview and exports (starts with
    // keepFormat); assigning a different value re-inspects, as a new policy does.
    Q_PROPERTY(NimbrelEngine::CodecCopy codecCopy READ codecCopy WRITE setCodecCopy NOTIFY codecCopyChanged)
    // Cleaning report of the selected file under `policy`; absent while reading or when the
    // policy cannot be applied to the file.
    Q_PROPERTY(std::optional<NimbrelEngine::MetadataAuditReport> report READ report NOTIFY reportChanged)
    // Snapshot of the selected file before cleaning; absent while reading or after a failure.
    Q_PROPERTY(std::optional<NimbrelEngine::Snapshot> before READ before NOTIFY beforeChanged)
    // Preview of the selected file (decoded off the main thread; make the pixmap on it).
    Q_PROPERTY(std::optional<QImage> thumbnail READ thumbnail NOTIFY thumbnailChanged)
    // Status or error line: "Saved NAME." or a failure's description; "" when there is none.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    // True while an import or an export runs; both refuse to start while it is set.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Whether exports also write the audit files "Audit.json" and "Audit.csv" (starts on); the
    // export itself calls this flag auditFiles.
    Q_PROPERTY(bool reports READ reports WRITE setReports NOTIFY reportsChanged)
    // Entries that cannot be cleaned, by id, with the reason: the file an export stopped at. A new
    // preset, a successful export or the entry's removal takes its mark away.
    Q_PROPERTY(Failures failures READ failures NOTIFY failuresChanged)
    // What the running import or export does and how far it has come.
    Q_PROPERTY(JobProgress jobProgress READ jobProgress NOTIFY jobProgressChanged)

public:
    using Failures = QHash<QUuid, QString>;

    // Working folder under LocalFiles::workingRoot().
    explicit Workspace(QObject* parent = nullptr);
    // Working folder under `root` instead (tests use a temporary folder). A root that cannot be
    // used (see RunFolder) leaves directory() empty and its description in `message`; every
    // import, export and addData then fails with that FileError.
    explicit Workspace(const QString& root, QObject* parent = nullptr);
    // Stops every background task and waits for it, so that none writes into the working folder
    // after it is removed.
    ~Workspace() override;

    const QList<Entry>& entries() const { return entries_; }
    std::optional<QUuid> selected() const { return selected_; }
    NimbrelEngine::Policy policy() const { return policy_; }
    NimbrelEngine::CodecCopy codecCopy() const { return codecCopy_; }
    const std::optional<NimbrelEngine::MetadataAuditReport>& report() const { return report_; }
    const std::optional<NimbrelEngine::Snapshot>& before() const { return before_; }
    const std::optional<QImage>& thumbnail() const { return thumbnail_; }
    const QString& message() const { return message_; }
    bool busy() const { return busy_; }
    bool reports() const { return reports_; }
    const Failures& failures() const { return failures_; }
    const JobProgress& jobProgress() const { return jobProgress_; }

    void setSelected(std::optional<QUuid> id);
    void setPolicy(NimbrelEngine::Policy policy);
    void setCodecCopy(NimbrelEngine::CodecCopy codecCopy);
    void setReports(bool on);

    // Number of the latest inspection request; renewed by every refresh.
    Background::Latest::Request revision() const { return inspections_.current(); }
    // This run's working folder (absolute path; private, locked while the workspace lives).
    const QString& directory() const { return directory_; }

    // Imports and exports started afterwards ask `stop` between files and before each blocking
    // step, and end with LocalFiles::Stopped (Outcome::Kind::stopped) once it answers true.
    void setStop(LocalFiles::StopCheck stop) { stop_ = std::move(stop); }

    // The pool every background task of this workspace runs on.
    QThreadPool& pool() { return pool_; }
    // What the background look at an entry found under `policy` (see Screening); absent while
    // the entry waits for its turn. Every entry is looked at after it is added, the selected one
    // first, at most one per processor at a time; a new policy looks at every entry again, each
    // keeping its earlier finding until the new one arrives. An entry an export stopped at
    // (failures) has that failure as its problem.
    std::optional<Finding> finding(const QUuid& id) const;
    // True while some entry waits for, or is in, its look under the current policy.
    bool screening() const;

    // The first entry whose id equals `selected`; none when nothing matches.
    std::optional<Entry> selectedEntry() const;

    // Appends the entries and selects the first of them (an empty list changes nothing).
    void add(const QList<Entry>& newEntries);
    // Stores the bytes as a new private copy and adds it as an entry named `name`.
    // Throws NimbrelEngine::ImageError::large above the size limit (nothing written) or FileError.
    void addData(NimbrelEngine::ByteSpan bytes, const QString& name);
    // Deletes the selected entry and its private copy, then selects the first remaining entry.
    void removeSelected();
    // Deletes every entry marked in `failures` and its private copy; the selection stays unless
    // its entry went, then it moves to the first remaining entry. Ignored while busy.
    void removeFailed();
    // Deletes every entry and its private copy. Ignored while busy.
    void clear();
    // Stops the running import or export at once (the engine's next step): it ends as stopped,
    // with nothing added or saved and its private files removed. Nothing happens when idle.
    void cancel();
    // Clears report, before, thumbnail and message and inspects the selected entry in the
    // background; only the answer to the latest request is ever applied.
    void refresh();
    // Adds the engine's sample image as a new entry "Roveruva.png"; works even while busy.
    void loadSample();
    // Copies the files and folders into the working folder in the background and adds them
    // (LocalFiles::collect). Ignored while busy; sets busy until done. Ends with importFinished.
    void importFiles(const QStringList& locations);
    // Cleans `exportEntries` under `exportPolicy` (TIFF, HEIC, HEIF and AVIF files as `codecCopy`
    // says when the export starts) in the background and delivers the result into
    // `destination` (LocalFiles::stageCopies, then deliver). Ignored while busy: call it without
    // setting busy, it sets busy itself until done. Ends with `message` = "Saved NAME." or the
    // failure's description, then exportFinished. An entry that cannot be cleaned is marked in
    // `failures` and selected.
    void exportCopies(const QList<Entry>& exportEntries, NimbrelEngine::Policy exportPolicy, bool auditFiles, bool zip,
                      const QString& destination);

signals:
    void entriesChanged();
    void selectedChanged();
    void policyChanged();
    void codecCopyChanged();
    void reportChanged();
    void beforeChanged();
    void thumbnailChanged();
    void messageChanged();
    void busyChanged();
    void reportsChanged();
    void failuresChanged();
    void jobProgressChanged();

    // The finding of the entry with this id was stored.
    void findingChanged(const QUuid& id);

    // Export staging: files cleaned of the total.
    void progress(qint64 done, qint64 total);
    // Emitted once per accepted request, after the fields are updated and busy is cleared.
    void importFinished(const Outcome& outcome);
    void exportFinished(const Outcome& outcome);

private:
    void setEntries(QList<Entry> list);
    void setReport(std::optional<NimbrelEngine::MetadataAuditReport> value);
    void setBefore(std::optional<NimbrelEngine::Snapshot> value);
    void setThumbnail(std::optional<QImage> value);
    void setMessage(QString text);
    void setBusy(bool on);
    void setFailures(Failures value);
    void setJobProgress(JobProgress value);
    // Removes the entries with these ids and their private copies, keeping the selection when
    // its entry stays.
    void drop(const QList<QUuid>& ids);
    // The stop check of a new import or export: the caller's own, or cancel().
    LocalFiles::StopCheck startJob();
    // Queues the entries for their look and starts as many as may run.
    void screenEntries(const QList<Entry>& list);
    // Drops every queued and running look and queues every entry again under the current policy.
    void rescreen();
    void screenNext();
    // The background inspection's count as the job progress, while no import or export runs.
    void showScreening();
    // Drops every queued and running look.
    void stopScreening();
    void storeFinding(const QUuid& id, const Finding& finding);

    QList<Entry> entries_;
    std::optional<QUuid> selected_;
    NimbrelEngine::Policy policy_ = NimbrelEngine::Policy::rights;
    NimbrelEngine::CodecCopy codecCopy_ = NimbrelEngine::CodecCopy::keepFormat;
    std::optional<NimbrelEngine::MetadataAuditReport> report_;
    std::optional<NimbrelEngine::Snapshot> before_;
    std::optional<QImage> thumbnail_;
    QString message_;
    bool busy_ = false;
    bool reports_ = true;
    Failures failures_;
    JobProgress jobProgress_;
    LocalFiles::StopCheck stop_;
    QString directory_;

    std::unique_ptr<RunFolder> run_;
    // The inspection requests (refresh): only the latest one's answer is applied.
    Background::Latest inspections_;
    // Stops the latest inspection request when another replaces it (or the workspace goes), so
    // that its background work ends at the engine's next step instead of running on unseen.
    std::stop_source inspection_;
    // Stops the running import or export (cancel, or the workspace going).
    std::stop_source job_;
    QThreadPool pool_;

    // The looks at the entries: findings by entry id (values only), the entries still to look
    // at, the tasks running (of any revision) and those of the current revision. An answer is
    // applied only while its revision is current and its entry is still listed.
    QHash<QUuid, Finding> findings_;
    QList<Entry> unscreened_;
    int screeningRunning_ = 0;
    int screeningCurrent_ = 0;
    qint64 screeningTotal_ = 0;  // entries queued since the looks last ran out
    Background::Latest screenings_;
    std::stop_source screeningStop_;
    // The entry whose full inspection (refresh) is under way: its answer gives the finding too,
    // so the look at it waits for that answer instead of reading and cleaning the file twice.
    std::optional<QUuid> inspectedNow_;
};
