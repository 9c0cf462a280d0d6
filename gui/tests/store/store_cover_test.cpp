// The cover pipeline: at most six cover calls at a time, extra requests
// dropped and asked again at the next paint, finished covers handed to the
// model in one batch, the memory and disk caches, covers of a view that was
// left, and a store closed while its covers load. The cover call is the real
// core's behind a gate the test opens.

#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <atomic>

#include "support/fixture_library.h"
#include "support/store_test_env.h"

namespace {

// The cover calls the store made, held at the gate while it is closed.
struct CoverCalls
{
    static inline QSemaphore *gate = nullptr;
    static inline std::atomic<int> started{0};
    static inline std::atomic<int> finished{0};
    static inline QMutex mutex;
    static inline QStringList keys;

    static QByteArray fetch(const QByteArray &source, const QByteArray &path)
    {
        {
            QMutexLocker lock(&mutex);
            keys << QString::fromUtf8(path);
        }
        ++started;
        if (gate)
            gate->acquire();
        const QByteArray bytes = StoreCoreCalls::coreFetchCover(source, path);
        ++finished;
        return bytes;
    }

    static void reset(QSemaphore *newGate)
    {
        gate = newGate;
        started = 0;
        finished = 0;
        QMutexLocker lock(&mutex);
        keys.clear();
    }

    static QStringList calls()
    {
        QMutexLocker lock(&mutex);
        return keys;
    }
};

// Paints every row once, as a view would: a miss asks the store.
void paintAll(ShelvixStore &store)
{
    BookModel *model = store.model();
    for (int row = 0; row < model->rowCount(); ++row)
        model->index(row).data(BookModel::CoverRole);
}

bool hasCover(ShelvixStore &store, int row)
{
    // Reading the pixmap role of a miss asks again, so look without asking.
    const QSignalBlocker quiet(store.model());
    return !store.model()->index(row).data(BookModel::CoverRole).value<QPixmap>().isNull();
}

QString pathAt(ShelvixStore &store, int row)
{
    return store.model()->index(row).data(BookModel::PathRole).toString();
}

bool onDisk(const QString &path)
{
    return QFile::exists(coverCacheDirPath() + QLatin1Char('/') + CoverDiskCache::fileNameFor(path));
}

StoreCoreCalls gatedCalls()
{
    StoreCoreCalls calls = StoreCoreCalls::core();
    calls.fetchCover = &CoverCalls::fetch;
    return calls;
}

// Book ids 12 and 13 have no cover at all.
bool coverless(const QString &path)
{
    return path.endsWith(QLatin1String("(12)")) || path.endsWith(QLatin1String("(13)"));
}

} // namespace

class StoreCoverTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        m_library = std::make_unique<FixtureLibrary>();
        QVERIFY(m_library->isValid());
    }

    void init()
    {
        // Every test starts from an empty disk cache.
        QVERIFY(QDir(coverCacheDirPath()).removeRecursively());
        CoverCalls::reset(nullptr);
    }

    void cleanup()
    {
        if (CoverCalls::gate)
            CoverCalls::gate->release(1000);
        QThreadPool::globalInstance()->waitForDone();
        delete CoverCalls::gate;
        CoverCalls::gate = nullptr;
    }

    void sixCallsAtATimeAndTheRestAskAgain()
    {
        auto store = storeOn(m_library->dir());
        CoverCalls::reset(new QSemaphore(0));
        store->setCoreCallsForTest(gatedCalls());
        StoreTimings timings;
        timings.coverBatchMs = 1000; // wide enough that every cover of a round lands in one batch
        store->setTimingsForTest(timings);
        QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
        QCOMPARE(store->model()->rowCount(), 14);

        paintAll(*store);
        paintAll(*store); // in flight or over the limit: no second call for any key
        QTRY_COMPARE_WITH_TIMEOUT(CoverCalls::started.load(), 6, 10000);
        QTest::qWait(100);
        QCOMPARE(CoverCalls::started.load(), 6);
        QStringList first = CoverCalls::calls();
        QStringList expected;
        for (int row = 0; row < 6; ++row)
            expected << pathAt(*store, row);
        first.sort();
        expected.sort();
        QCOMPARE(first, expected);

        QSignalSpy changed(store->model(), &BookModel::dataChanged);
        CoverCalls::gate->release(6);
        QTRY_COMPARE_WITH_TIMEOUT(CoverCalls::finished.load(), 6, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(hasCover(*store, 0), 10000);
        for (int row = 0; row < 6; ++row)
            QCOMPARE(hasCover(*store, row), !coverless(pathAt(*store, row)));
        QCOMPARE(changed.size(), 1);

        // The next paint asks for the rest, and again for the keys that had no cover.
        CoverCalls::reset(CoverCalls::gate);
        paintAll(*store);
        QTRY_COMPARE_WITH_TIMEOUT(CoverCalls::started.load(), 6, 10000);
        QStringList second = CoverCalls::calls();
        second.sort();
        expected.clear();
        for (int row = 0; row < 14 && expected.size() < 6; ++row)
            if (!hasCover(*store, row))
                expected << pathAt(*store, row);
        expected.sort();
        QCOMPARE(second, expected);
        QVERIFY(std::any_of(second.begin(), second.end(), coverless));
        CoverCalls::gate->release(6);
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 10000);
    }

    void cachedCoversNeedNoCall()
    {
        CoverCalls::reset(nullptr);
        {
            auto store = storeOn(m_library->dir());
            store->setCoreCallsForTest(gatedCalls());
            QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
            const int rows = store->model()->rowCount();
            const auto allShown = [&] {
                paintAll(*store);
                for (int row = 0; row < rows; ++row)
                    if (!coverless(pathAt(*store, row)) && !hasCover(*store, row))
                        return false;
                return true;
            };
            QVERIFY(QTest::qWaitFor(allShown, 20000));
            QThreadPool::globalInstance()->waitForDone();

            // A new load empties the model; the memory cache answers.
            QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
            CoverCalls::reset(nullptr);
            QSignalSpy changed(store->model(), &BookModel::dataChanged);
            paintAll(*store);
            QCOMPARE(changed.size(), 0); // served with the next flush, not at once
            QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 10000);
            QVERIFY(allShown());
            QThreadPool::globalInstance()->waitForDone();
            for (const QString &key : CoverCalls::calls())
                QVERIFY2(coverless(key), qPrintable(key));
        }

        // A new store, as in the next run of the program: the disk cache answers.
        CoverCalls::reset(nullptr);
        auto store = storeOn(m_library->dir());
        store->setCoreCallsForTest(gatedCalls());
        QVERIFY(loadAndWait(*store, [&] { store->setMode(ShelvixStore::Mode::Author); }));
        paintAll(*store);
        QTRY_VERIFY_WITH_TIMEOUT(hasCover(*store, 0), 10000);
        QThreadPool::globalInstance()->waitForDone();
        for (const QString &key : CoverCalls::calls())
            QVERIFY2(coverless(key), qPrintable(key));
    }

    void aCoverForAViewThatWasLeftStaysOnDiskOnly()
    {
        auto store = storeOn(m_library->dir());
        CoverCalls::reset(new QSemaphore(0));
        store->setCoreCallsForTest(gatedCalls());
        QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
        paintAll(*store);
        QTRY_COMPARE_WITH_TIMEOUT(CoverCalls::started.load(), 6, 10000);
        const QStringList keys = CoverCalls::calls();

        // Authors share first books with the books that are being fetched.
        QVERIFY(loadAndWait(*store, [&] { store->setMode(ShelvixStore::Mode::Author); }));
        QStringList shared;
        for (int row = 0; row < store->model()->rowCount(); ++row)
            if (keys.contains(pathAt(*store, row)) && !coverless(pathAt(*store, row)))
                shared << pathAt(*store, row);
        QVERIFY(!shared.isEmpty());

        QSignalSpy changed(store->model(), &BookModel::dataChanged);
        CoverCalls::gate->release(6);
        QTRY_COMPARE_WITH_TIMEOUT(CoverCalls::finished.load(), 6, 10000);
        QTest::qWait(500); // several batch periods
        QCOMPARE(changed.size(), 0);
        for (const QString &key : shared)
            QVERIFY(onDisk(key));

        // Asked for now, they come from disk without another call.
        CoverCalls::reset(CoverCalls::gate);
        paintAll(*store);
        QTRY_VERIFY_WITH_TIMEOUT(changed.size() > 0, 10000);
        for (const QString &key : CoverCalls::calls())
            QVERIFY2(!shared.contains(key), qPrintable(key));
    }

    void closingTheStoreWhileCoversLoad()
    {
        auto store = storeOn(m_library->dir());
        CoverCalls::reset(new QSemaphore(0));
        store->setCoreCallsForTest(gatedCalls());
        QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
        paintAll(*store);
        QTRY_COMPARE_WITH_TIMEOUT(CoverCalls::started.load(), 6, 10000);
        const QStringList keys = CoverCalls::calls();

        store.reset();
        CoverCalls::gate->release(6);
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50); // any late delivery would run now
        QCOMPARE(CoverCalls::finished.load(), 6);
        for (const QString &key : keys)
            QCOMPARE(onDisk(key), !coverless(key));
    }

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
};

QTEST_MAIN(StoreCoverTest)
#include "store_cover_test.moc"
