// The one way the application and the window work in the background: a function runs on a thread
// pool, and its value comes back to an object's own thread, where the object may use it freely.
// An answer to a request that a newer one has replaced is dropped there.
#pragma once

#include <cstdint>
#include <utility>

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Background {

// Numbers the requests of one kind (inspect the selected file, scale the shown image): only the
// latest is current, and only its answer is used.
class Latest {
public:
    using Request = std::uint64_t;
    // A new request, which replaces every earlier one.
    Request renew() { return ++latest_; }
    Request current() const { return latest_; }
    bool isCurrent(Request request) const { return request == latest_; }

private:
    Request latest_ = 0;
};

// Runs `work` on `pool` and hands its value to `done` on `owner`'s thread, as long as `owner` lives:
// an answer that arrives after it is lost, and whoever needs the work over waits for the pool.
// `work` never sees `owner`. `Answer` is what `work` returns or, when it takes a QPromise<Answer>&
// to report its progress, what it adds; the watcher returned carries that progress.
template <typename Answer, typename Work, typename Done>
QFutureWatcher<Answer>* run(QObject* owner, QThreadPool* pool, Work&& work, Done&& done) {
    auto* watcher = new QFutureWatcher<Answer>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::forward<Done>(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(pool, std::forward<Work>(work)));
    return watcher;
}

// As run(), answering `latest`'s current request: `done` sees the answer only while no newer
// request has replaced it. `latest` belongs to `owner`.
template <typename Answer, typename Work, typename Done>
QFutureWatcher<Answer>* runLatest(QObject* owner, QThreadPool* pool, const Latest& latest, Work&& work, Done&& done) {
    return run<Answer>(owner, pool, std::forward<Work>(work),
                       [&latest, request = latest.current(), done = std::forward<Done>(done)](const Answer& answer) {
                           if (latest.isCurrent(request)) done(answer);
                       });
}

}  // namespace Background
