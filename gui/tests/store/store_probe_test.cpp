// The staleness probe on activation: its spacing, no probe during a load or
// without a library, what counts as stale, the reload of the current view
// past the caches, and a probe that never answers.

#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

#include "support/fixture_library.h"
#include "support/store_test_env.h"

namespace {

// The probe calls the store made. Each call answers the reply set for it;
// a call with a gate waits until the test opens it.
struct ProbeCalls
{
    static inline std::atomic<int> calls{0};
    static inline QMutex mutex;
    static inline QList<QJsonObject> replies; // by call, the last one repeats
    static inline QList<QSemaphore *> gates;  // by call; none: answer at once
    static inline bool useCore = false;

    static QJsonObject probe(const QByteArray &source)
    {
        const int index = calls++;
        QSemaphore *gate = nullptr;
        QJsonObject reply;
        {
            QMutexLocker lock(&mutex);
            gate = gates.value(index, nullptr);
            reply = replies.isEmpty() ? QJsonObject() : replies.value(index, replies.last());
        }
        if (gate)
            gate->acquire();
        return useCore ? StoreCoreCalls::coreProbeStale(source) : reply;
    }

    static void reset(const QList<QJsonObject> &newReplies, int gated = 0)
    {
        QMutexLocker lock(&mutex);
        calls = 0;
        useCore = false;
        replies = newReplies;
        qDeleteAll(gates);
        gates.clear();
        for (int i = 0; i < gated; ++i)
            gates << new QSemaphore(0);
    }

    static void open(int index)
    {
        QMutexLocker lock(&mutex);
        gates.at(index)->release();
    }
};

QJsonObject staleReply(const QJsonValue &stale)
{
    const QJsonObject data{{QStringLiteral("stale"), stale},
                           {QStringLiteral("recorded"), QStringLiteral("100:1700000000")},
                           {QStringLiteral("stamp"), QStringLiteral("120:1700000500")}};
    return QJsonObject{{QStringLiteral("ok"), data}};
}

StoreCoreCalls countedCalls()
{
    StoreCoreCalls calls = StoreCoreCalls::core();
    calls.probeStale = &ProbeCalls::probe;
    return calls;
}

std::unique_ptr<ShelvixStore> probedStore(const QString &dir, const StoreTimings &timings = {})
{
    auto store = storeOn(dir);
    AppSettings settings = store->settings();
    settings.DiagLogging = true;
    store->setSettings(settings);
    store->setCoreCallsForTest(countedCalls());
    store->setTimingsForTest(timings);
    return store;
}

// Waits until every probe task has answered and its answer was handled.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
}

} // namespace

class StoreProbeTest : public QObject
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

    void init() { QFile::remove(dataDirPath() + QLatin1String("/errors.log")); }

    void cleanup()
    {
        {
            QMutexLocker lock(&ProbeCalls::mutex);
            for (QSemaphore *gate : ProbeCalls::gates)
                gate->release(100);
        }
        settle();
        ProbeCalls::reset({});
    }

    void atMostOneProbePerSpacingAndNoneDuringALoad()
    {
        ProbeCalls::reset({});
        ProbeCalls::useCore = true; // a local library: never stale

        // No library configured: nothing to probe.
        ShelvixStore unconfigured;
        unconfigured.setCoreCallsForTest(countedCalls());
        unconfigured.probeMetadataStale();
        settle();
        QCOMPARE(ProbeCalls::calls.load(), 0);

        auto store = probedStore(m_library->dir());
        QSignalSpy loading(store.get(), &ShelvixStore::loadingChanged);
        // A skipped activation does not start the spacing clock...
        store->reload();
        store->probeMetadataStale();
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        settle();
        QCOMPARE(ProbeCalls::calls.load(), 0);
        // ...so the next one probes at once.
        store->probeMetadataStale();
        settle();
        QCOMPARE(ProbeCalls::calls.load(), 1);
        store->probeMetadataStale(); // well within 30 s of the last start
        settle();
        QCOMPARE(ProbeCalls::calls.load(), 1);

        StoreTimings shortSpacing;
        shortSpacing.probeSpacingMs = 1;
        store->setTimingsForTest(shortSpacing);
        QTest::qWait(5);
        store->probeMetadataStale();
        settle();
        QCOMPARE(ProbeCalls::calls.load(), 2);
        QCOMPARE(loading.size(), 2); // the probes' "not stale" reloaded nothing
        QVERIFY(!errorLogText().contains(QStringLiteral("[library]")));
    }

    void aStaleAnswerReloadsTheCurrentViewFresh_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("counts");
        QTest::newRow("root") << "root" << "2 series";
        QTest::newRow("drill") << "drill" << "3 books";
        QTest::newRow("search") << "search" << "3 results";
    }

    void aStaleAnswerReloadsTheCurrentViewFresh()
    {
        QFETCH(QString, view);
        QFETCH(QString, counts);

        ProbeCalls::reset({staleReply(1)});
        auto store = probedStore(m_library->dir());
        QVERIFY(loadAndWait(*store, [&] { store->setMode(ShelvixStore::Mode::Series); }));
        if (view == QLatin1String("drill"))
            QVERIFY(loadAndWait(*store, [&] { store->drillSeries(store->model()->idAt(0), QString()); }));
        else if (view == QLatin1String("search"))
            QVERIFY(loadAndWait(*store, [&] {
                store->runSearch(QJsonObject{{QStringLiteral("query"), QStringLiteral("Dune")}});
            }));

        QSignalSpy countsSpy(store.get(), &ShelvixStore::countsChanged);
        store->probeMetadataStale();
        QTRY_COMPARE_WITH_TIMEOUT(countsSpy.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        QCOMPARE(countsSpy.first().first().toString(), counts);
        QCOMPARE(store->searchActive(), view == QLatin1String("search"));
        QCOMPARE(store->drillKind(), view == QLatin1String("drill") ? QStringLiteral("series") : QString());

        const QString log = errorLogText();
        QVERIFY2(log.contains(QStringLiteral(
                     "[library] metadata copy stale (was 100:1700000000, now 120:1700000500), refreshing")),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[diag] gen=%1 kind=%2 fresh=1 ")
                                  .arg(store->loadGeneration())
                                  .arg(view)),
                 qPrintable(log));
        QVERIFY(traceText().contains(
            QStringLiteral("metadata copy stale recorded=100:1700000000 current=120:1700000500")));
    }

    void answersThatAreNotStale_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("zero") << staleReply(0);
        QTest::newRow("true") << staleReply(true);
        QTest::newRow("text") << staleReply(QStringLiteral("1"));
        QTest::newRow("fraction") << staleReply(0.5);
        QTest::newRow("no stale key")
            << QJsonObject{{QStringLiteral("ok"),
                            QJsonObject{{QStringLiteral("stamp"), QStringLiteral("1")}}}};
        QTest::newRow("error") << QJsonObject{{QStringLiteral("error"), QStringLiteral("unreachable")}};
        QTest::newRow("nothing") << QJsonObject();
    }

    void answersThatAreNotStale()
    {
        QFETCH(QJsonObject, reply);

        ProbeCalls::reset({reply});
        StoreTimings noSpacing;
        noSpacing.probeSpacingMs = 0;
        auto store = probedStore(m_library->dir(), noSpacing);
        QSignalSpy loading(store.get(), &ShelvixStore::loadingChanged);
        store->probeMetadataStale();
        settle();
        store->probeMetadataStale(); // the failed probe left nothing behind
        settle();
        QCOMPARE(ProbeCalls::calls.load(), 2);
        QCOMPARE(loading.size(), 0);
        QVERIFY(!errorLogText().contains(QStringLiteral("[library]")));
    }

    void aProbeThatNeverAnswersDoesNotBlockTheNext()
    {
        // Both would-be-late answers say stale; only a current one may reload.
        ProbeCalls::reset({staleReply(1)}, 3);
        StoreTimings timings;
        timings.probeSpacingMs = 0;
        timings.probeTimeoutMs = 100;
        auto store = probedStore(m_library->dir(), timings);
        QSignalSpy loading(store.get(), &ShelvixStore::loadingChanged);

        store->probeMetadataStale();
        store->probeMetadataStale(); // one probe at a time
        QTRY_COMPARE_WITH_TIMEOUT(ProbeCalls::calls.load(), 1, 10000);
        QTest::qWait(50);
        QCOMPARE(ProbeCalls::calls.load(), 1);

        // Past its limit the hanging probe no longer counts...
        QTRY_VERIFY_WITH_TIMEOUT((store->probeMetadataStale(), ProbeCalls::calls.load() == 2), 10000);
        // ...and its answer, when it comes, is dropped.
        ProbeCalls::open(0);
        QTest::qWait(200);
        QCOMPARE(loading.size(), 0);

        // The same when no newer probe started after the time-out.
        QTest::qWait(3 * timings.probeTimeoutMs);
        ProbeCalls::open(1);
        QTest::qWait(200);
        QCOMPARE(loading.size(), 0);

        // A probe that answers in time is still heard.
        store->probeMetadataStale();
        QTRY_COMPARE_WITH_TIMEOUT(ProbeCalls::calls.load(), 3, 10000);
        ProbeCalls::open(2);
        QTRY_COMPARE_WITH_TIMEOUT(loading.size(), 2, 20000);
    }

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
};

QTEST_MAIN(StoreProbeTest)
#include "store_probe_test.moc"
