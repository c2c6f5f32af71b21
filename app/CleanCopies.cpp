/*
 * Cleans a list of files into a folder on several threads, with results as if the entries had been
 * handled one by one. Workers take entries in list order and clean them in parallel, then wait
 * their turn to choose a file name, so names do not depend on which thread is quickest. One mutex
 * guards the shared progress, names and results. After a failure no further entries are started,
 * and the failure earliest in the list is the one rethrown.
 */
#include "CleanCopies.h"

#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <QFileInfo>
#include <QSet>

#include "FileSystem.h"
#include "Naming.h"

namespace LocalFiles {

namespace {

using NimbrelEngine::CleanCopy;
using NimbrelEngine::MetadataAuditReport;

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// A copy that kept its format keeps the original's own extension when it names that format
// ("IMG_0042.HEIC" gives "IMG_0042-clean.HEIC", "scan.tif" "scan-clean.tif"); any other copy
// takes the extension the engine gives its format.
QString copyExtension(const CleanCopy& copy, const QString& original) {
    const QString standard = QString::fromStdString(copy.fileExtension);
    if (copy.report.copyMethod != NimbrelEngine::CopyMethod::keptFormat) return standard;
    const QString suffix = QFileInfo(original).suffix();
    // Lower case serves the comparison only; the suffix is returned as the user wrote it. A "heic"
    // copy of "a.HIF" keeps "HIF".
    const QString lower = suffix.toLower();
    const bool heifFamily = standard == u"heic" || standard == u"heif";
    const bool same = lower == standard || (heifFamily && (lower == u"heic" || lower == u"heif" || lower == u"hif")) ||
                      (standard == u"tiff" && lower == u"tif");
    return same ? suffix : standard;
}

// The state shared by the workers of one call. Entries, folder and both callbacks are held by
// reference, so they must outlive the batch.
class Batch {
public:
    Batch(const QList<Entry>& entries, NimbrelEngine::Policy policy, NimbrelEngine::CodecCopy codecCopy,
          const QString& folder, bool auditFiles, const Progress& progress, const StopCheck& stop,
          std::stop_token engineStop)
        : entries_(entries), policy_(policy), codecCopy_(codecCopy), folder_(folder), auditFiles_(auditFiles), progress_(progress),
          stop_(stop), engineStop_(std::move(engineStop)), files_(entries.size()),
          reports_(auditFiles ? entries.size() : 0) {}

    void work() {
        for (std::size_t index; take(index);) {
            // No exception may leave a worker, since one escaping a helper thread would end the
            // process; a stop request travels the same way as an error.
            try {
                stopPoint(stop_);
                cleanOne(index);
            } catch (...) {
                fail(index, std::current_exception());
            }
        }
    }

    // Reads without the lock, so it may be called only after every worker has finished. Without a
    // failure every entry has filled its slot, which is why the reports can be dereferenced.
    CleanedCopies result(Entry* failedEntry) {
        if (failure_) {
            if (failedEntry) *failedEntry = entries_[qsizetype(failedAt_)];
            std::rethrow_exception(failure_);
        }
        CleanedCopies out;
        out.files = QStringList(files_.begin(), files_.end());
        for (auto& report : reports_) out.reports.push_back(std::move(*report));
        return out;
    }

private:
    bool take(std::size_t& index) {
        std::lock_guard lock(mutex_);
        // Entries after a failed one are no longer handed out, but earlier ones already taken run
        // on, as one of them may still fail and take precedence.
        if (next_ >= std::size_t(entries_.size()) || next_ > failedAt_) return false;
        index = next_++;
        return true;
    }

    void cleanOne(std::size_t index) {
        const Entry& entry = entries_[qsizetype(index)];
        std::optional<CleanCopy> copy;
        {
            const NimbrelEngine::Bytes bytes = read(entry.url, entry.name);
            copy = NimbrelEngine::clean(bytes, policy_, codecCopy_, engineStop_);
        }
        const QString base = cleanBase(entry.name);
        const QString extension = copyExtension(*copy, entry.name);
        QString name;
        {
            std::unique_lock lock(mutex_);
            // Entries are taken in order, so each earlier one is already with a worker and will
            // either take its name or fail; either ends this wait. If entry 2 is ready first, it
            // waits until named_ is 2 or failedAt_ is 0 or 1.
            turn_.wait(lock, [&] { return named_ == index || failedAt_ < index; });
            if (failedAt_ < index) return;
            name = freeFileName(base, extension, [&](const QString& n) { return taken_.contains(n); });
            taken_.insert(name);
            // The turn passes on before the file is written, so writes run in parallel and a
            // failed write cannot hold up later entries.
            ++named_;
        }
        // Wakes all waiters, because each waits for a different index and a single wake-up could
        // reach the wrong one.
        turn_.notify_all();
        const QString path = folder_ + u'/' + name;
        sys::writeNew(path, copy->data, 0666);
        std::lock_guard lock(mutex_);
        files_[index] = path;
        if (auditFiles_) reports_[index] = std::move(copy->report);
        ++done_;
        // Called with the lock held, so calls never overlap and the count rises by one each time;
        // the callback delays the other workers while it runs.
        if (progress_) progress_(done_, std::int64_t(entries_.size()));
    }

    void fail(std::size_t index, std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            // Keeps the lowest index: if entry 5 fails and then entry 3, entry 3 is reported.
            // While nothing has failed, failedAt_ is the largest value, so the first failure
            // always counts.
            if (index < failedAt_) {
                failedAt_ = index;
                failure_ = std::move(error);
            }
        }
        turn_.notify_all();
    }

    const QList<Entry>& entries_;
    const NimbrelEngine::Policy policy_;
    const NimbrelEngine::CodecCopy codecCopy_;
    const QString& folder_;
    const bool auditFiles_;
    const Progress& progress_;
    const StopCheck& stop_;
    const std::stop_token engineStop_;

    std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t next_ = 0;      // next entry to take
    std::size_t named_ = 0;     // entry whose turn it is to take a name
    std::size_t failedAt_ = none;
    std::exception_ptr failure_;
    std::int64_t done_ = 0;
    QSet<QString> taken_;
    std::vector<QString> files_;
    std::vector<std::optional<MetadataAuditReport>> reports_;
};

}  // namespace

CleanedCopies cleanCopies(const QList<Entry>& entries, NimbrelEngine::Policy policy,
                          NimbrelEngine::CodecCopy codecCopy, const QString& folder,
                          bool auditFiles, const Progress& progress, int workers, Entry* failedEntry,
                          const StopCheck& stop, std::stop_token engineStop) {
    Batch batch(entries, policy, codecCopy, folder, auditFiles, progress, stop, std::move(engineStop));
    std::vector<std::jthread> helpers;
    // The calling thread is itself a worker, so 4 workers and 3 entries start two helpers. An
    // empty list starts none.
    const auto wanted = std::min<qsizetype>(std::max(workers, 1), entries.size());
    try {
        for (qsizetype i = 1; i < wanted; ++i) helpers.emplace_back([&batch] { batch.work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for only slows the batch down.
    }
    batch.work();
    // Clearing joins the helpers, which must happen before the results are read.
    helpers.clear();
    return batch.result(failedEntry);
}

}  // namespace LocalFiles
