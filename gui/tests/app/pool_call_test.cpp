// A call run on the pool: the work runs off the GUI thread and its result
// comes back on it; a result whose asker is gone, or whose watcher was
// deleted, is dropped, and a finished call leaves no watcher behind.

#include <QFutureWatcher>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/pool_call.h"

namespace {

constexpr int kWaitMs = 10000; // shows a hang, never a speed

QList<QFutureWatcherBase *> childWatchers(const QObject &context)
{
    return context.findChildren<QFutureWatcherBase *>(Qt::FindDirectChildrenOnly);
}

using Drop = std::function<void(std::unique_ptr<QObject> &)>;

} // namespace

Q_DECLARE_METATYPE(Drop)

class PoolCallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resultComesBackOnTheAskersThread()
    {
        QObject context;
        QThread *workThread = nullptr;
        QThread *doneThread = nullptr;
        QStringList results;
        runOnPool(
            &context,
            [&workThread]() {
                workThread = QThread::currentThread();
                return QStringLiteral("answer");
            },
            [&](const QString &result) {
                doneThread = QThread::currentThread();
                results << result;
            });
        QCOMPARE(childWatchers(context).size(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(results, QStringList{QStringLiteral("answer")}, kWaitMs);
        QVERIFY(workThread != nullptr);
        QVERIFY(workThread != QThread::currentThread());
        QCOMPARE(doneThread, QThread::currentThread());
        // The watcher goes once control is back in the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(childWatchers(context).isEmpty(), kWaitMs);
    }

    void resultIsDropped_data()
    {
        QTest::addColumn<Drop>("drop");
        QTest::newRow("asker deleted")
            << Drop([](std::unique_ptr<QObject> &context) { context.reset(); });
        // As a dialog does when it closes with tests still running.
        QTest::newRow("watchers deleted")
            << Drop([](std::unique_ptr<QObject> &context) { qDeleteAll(childWatchers(*context)); });
    }

    void resultIsDropped()
    {
        QFETCH(Drop, drop);

        auto context = std::make_unique<QObject>();
        // Shared with the task, which outlives the context.
        auto release = std::make_shared<QSemaphore>();
        // A failed check must not leave the task blocked on the pool for good.
        const auto unblock = qScopeGuard([release]() { release->release(); });
        int dropped = 0;
        runOnPool(
            context.get(),
            [release]() {
                release->acquire();
                return 1;
            },
            [&dropped](int) { ++dropped; });
        QCOMPARE(childWatchers(*context).size(), 1);

        drop(context);
        release->release();
        // The task has reported its end once the pool is idle.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kWaitMs));

        // A later call's result is queued after any the dropped one could
        // have posted, so once it has arrived the dropped one never will.
        QObject witness;
        bool witnessed = false;
        runOnPool(&witness, []() { return 2; }, [&witnessed](int) { witnessed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(witnessed, kWaitMs);
        QCOMPARE(dropped, 0);
    }
};

QTEST_GUILESS_MAIN(PoolCallTest)
#include "pool_call_test.moc"
