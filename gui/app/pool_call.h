#ifndef SHELVIX_POOL_CALL_H
#define SHELVIX_POOL_CALL_H

// A blocking call run on Qt's pool, its result taken back on the thread of
// the object that asked (the GUI thread).

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

// Runs work() on the global pool, then done(result) on context's thread. The
// watcher in between is a direct child of context: when context goes first,
// or deletes its child watchers, the result is dropped. The task is never
// cancelled, so work must hold copies of everything it touches.
template <typename Work, typename Done>
void runOnPool(QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::move(done)]() mutable {
                         const Result result = watcher->result();
                         watcher->deleteLater();
                         done(result);
                     });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(work)));
}

#endif
