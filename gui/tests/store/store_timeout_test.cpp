// Loads that do not come back in time: the time-out and its messages, the
// late result dropped by its generation, an abandoned load that finishes
// after a newer one, a view asked for while a load hangs, new settings while
// a load hangs, and a store destroyed while its load hangs. The library's metadata.db lies on a FUSE mount whose
// reads block until the test lets them go.

#include <QtTest>

#include "support/fixture_library.h"
#include "support/hanging_library.h"
#include "support/store_test_env.h"

namespace {

constexpr int kTestLoadLimitMs = 300;

std::unique_ptr<ShelvixStore> hangingStore(const HangingLibrary &library, bool diag = false)
{
    auto store = std::make_unique<ShelvixStore>();
    AppSettings settings = localSettings(library.dir());
    settings.DiagLogging = diag;
    store->setSettings(settings);
    StoreTimings timings;
    timings.loadTimeoutMs = kTestLoadLimitMs;
    store->setTimingsForTest(timings);
    return store;
}

const QString kUnreachable = QStringLiteral(
    "Could not reach the Calibre library (load timed out - the library may be unreachable).");

} // namespace

class StoreTimeoutTest : public QObject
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

    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }

    void aLoadThatHangsTimesOutAndItsLateResultIsDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("logged"); // the "library" line's end, empty for none

        const QStringList unreachable{"loading=true", "loading=false", "dbError=" + kUnreachable};
        QTest::newRow("root") << "root" << unreachable << QStringLiteral("fresh=0 :: ") + kUnreachable;
        QTest::newRow("fresh root") << "fresh" << unreachable
                                    << QStringLiteral("fresh=1 :: ") + kUnreachable;
        QTest::newRow("detail") << "detail"
                                << QStringList{"loading=true", "loading=false",
                                               "status=Book detail timed out — try again"}
                                << QString();
    }

    void aLoadThatHangsTimesOutAndItsLateResultIsDropped()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, events);
        QFETCH(QString, logged);

        HangingLibrary library;
        QVERIFY(library.isValid());
        auto store = hangingStore(library, true);
        SignalLog log(*store);
        QFile::remove(dataDirPath() + QLatin1String("/errors.log"));
        QFile::remove(traceFilePath());

        if (kind == QLatin1String("detail"))
            store->requestDetail(1);
        else
            store->reload(kind == QLatin1String("fresh"));
        QVERIFY(store->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        QCOMPARE(log.events, events);
        QCOMPARE(store->loadGeneration(), 2); // raised by the start and by the time-out

        const QString loadKind = kind == QLatin1String("detail") ? kind : QStringLiteral("root");
        QVERIFY(traceText().contains(QStringLiteral("load TIMEOUT gen=1 kind=%1 ms=").arg(loadKind)));
        const QString errors = errorLogText();
        if (logged.isEmpty()) {
            QVERIFY(!errors.contains(QStringLiteral("[library]")));
        } else {
            const QRegularExpression line(QStringLiteral("\\[library\\] kind=root gen=1 ms=\\d+ ")
                                          + QRegularExpression::escape(logged));
            QVERIFY2(line.match(errors).hasMatch(), qPrintable(errors));
        }

        // The core answers once the read ends; the store has moved on.
        QVERIFY(library.releaseUntilIdle());
        QTRY_VERIFY_WITH_TIMEOUT(traceText().contains(
                                     QStringLiteral("loaded STALE gen=1 cur=2 kind=%1").arg(loadKind)),
                                 20000);
        QCOMPARE(log.events, events);
        QVERIFY(!store->isLoading());
        QCOMPARE(store->model()->rowCount(), 0);
        // Nothing of the late answer is logged either, diagnostics included.
        QVERIFY(!errorLogText().contains(QStringLiteral("[diag]")));
    }

    void anAbandonedLoadNeverOverridesANewerOne()
    {
        HangingLibrary library;
        QVERIFY(library.isValid());
        auto store = hangingStore(library);
        SignalLog log(*store);

        store->setMode(ShelvixStore::Mode::Author);
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        QVERIFY(library.replaceWith(m_library->dir() + QLatin1String("/metadata.db")));

        // The next load reads the real database while the first still hangs.
        StoreTimings timings;
        store->setTimingsForTest(timings);
        QVERIFY(loadAndWait(*store, [&] { store->setMode(ShelvixStore::Mode::Books); }));
        QCOMPARE(store->model()->rowCount(), 14);

        QVERIFY(library.releaseUntilIdle());
        QTest::qWait(100); // room for a finish that should not come
        QCOMPARE(log.events, (QStringList{"loading=true", "loading=false", "dbError=" + kUnreachable,
                                          "loading=true", "counts=14 books", "loading=false"}));
        QCOMPARE(store->model()->rowCount(), 14);
        QCOMPARE(store->model()->index(0).data(BookModel::TitleRole).toString(),
                 QStringLiteral("Dune")); // books in author order, not the late authors
    }

    void aViewAskedForWhileALoadHangsRunsWhenItEnds_data()
    {
        QTest::addColumn<bool>("detail"); // the load that hangs: a book's details, else the root
        QTest::addColumn<bool>("timeout"); // it is given up, else its read fails
        QTest::addColumn<QStringList>("events");

        const QStringList authors{"loading=true", "counts=9 authors", "loading=false"};
        // The root's rows, or its failure, answer nothing now asked: not shown.
        QTest::newRow("root given up") << false << true << authors;
        QTest::newRow("root fails") << false << false << authors;
        // A book's details are no view: their end is told, then the view follows.
        QTest::newRow("detail given up")
            << true << true
            << QStringList{"loading=true", "status=Book detail timed out — try again",
                           "counts=9 authors", "loading=false"};
        QTest::newRow("detail fails") << true << false
                                      << QStringList{"loading=true", "dbError", "counts=9 authors",
                                                     "loading=false"};
    }

    void aViewAskedForWhileALoadHangsRunsWhenItEnds()
    {
        QFETCH(bool, detail);
        QFETCH(bool, timeout);
        QFETCH(QStringList, events);

        HangingLibrary library;
        QVERIFY(library.isValid());
        auto store = hangingStore(library);
        StoreTimings timings; // by default 45 s: the read ends first
        if (timeout)
            timings.loadTimeoutMs = 3000; // room to put the real database in place first
        store->setTimingsForTest(timings);
        SignalLog log(*store);
        QFile::remove(dataDirPath() + QLatin1String("/errors.log"));
        QFile::remove(traceFilePath());

        if (detail)
            store->requestDetail(1);
        else
            store->reload();
        store->setMode(ShelvixStore::Mode::Author);
        QCOMPARE(store->mode(), ShelvixStore::Mode::Author);
        // The waiting view will read a real database; the held read stays held.
        QTRY_VERIFY_WITH_TIMEOUT(library.heldOpen(), 10000);
        QVERIFY(library.replaceWith(m_library->dir() + QLatin1String("/metadata.db")));
        if (!timeout)
            library.release();
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);

        QStringList seen = log.events;
        for (QString &event : seen)
            if (event.startsWith(QLatin1String("dbError=")))
                event = QStringLiteral("dbError"); // the core's words for a failed read
        QCOMPARE(seen, events);
        QCOMPARE(store->model()->rowCount(), 9);
        const QString trace = traceText();
        QCOMPARE(loadStarts(), 2);
        const QString kind = detail ? QStringLiteral("detail") : QStringLiteral("root");
        if (timeout) {
            QVERIFY(trace.contains(QStringLiteral("load TIMEOUT gen=1 kind=%1").arg(kind)));
            // Given up all the same: the log keeps it.
            if (!detail)
                QVERIFY(errorLogText().contains(QStringLiteral("kind=root gen=1 ")));
        } else if (!detail) {
            QVERIFY(trace.contains(QStringLiteral("loaded SUPERSEDED gen=1 kind=root")));
            QVERIFY(errorLogText().contains(QStringLiteral("[library] kind=root gen=1 ")));
        }

        QVERIFY(library.releaseUntilIdle());
        QTest::qWait(100); // room for a finish that should not come
        QCOMPARE(log.events.size(), events.size());
        QCOMPARE(store->model()->rowCount(), 9);
    }

    // Settings saved during a load (the settings action stays enabled while
    // a library that does not answer is loading) take effect at once: the
    // load of the old library is given up and never shown as the new one's.
    void newSettingsGiveUpTheLoadOfTheOldLibrary()
    {
        HangingLibrary library;
        QVERIFY(library.isValid());
        auto store = std::make_unique<ShelvixStore>();
        store->setSettings(localSettings(library.dir())); // the default 45 s limit
        SignalLog log(*store);
        QFile::remove(traceFilePath());

        store->reload();
        QVERIFY(store->isLoading());
        // Saved as the window's geometry is: the same library, the load goes on.
        AppSettings moved = store->settings();
        moved.WindowGeometry = QByteArray("geometry");
        store->setSettings(moved);
        QVERIFY(store->isLoading());

        // As the settings dialog's Save: another library, then a fresh reload.
        store->setSettings(localSettings(m_library->dir()));
        store->reload(true);
        QTRY_VERIFY2_WITH_TIMEOUT(log.events.contains(QStringLiteral("counts=14 books")),
                                  qPrintable(log.events.join(QLatin1Char(' '))), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);

        QVERIFY(traceText().contains(QStringLiteral("load ABANDONED gen=1 ")));
        QCOMPARE(store->loadGeneration(), 3); // raised by both starts and by giving up

        // The core answers once the read ends; the store has moved on.
        QVERIFY(library.releaseUntilIdle());
        QTest::qWait(100); // room for a finish that should not come
        QCOMPARE(log.events, (QStringList{"loading=true", "loading=false", "loading=true",
                                          "counts=14 books", "loading=false"}));
        QCOMPARE(store->model()->rowCount(), 14);
    }

    void destroyingTheStoreWhileItsLoadHangs()
    {
        HangingLibrary library;
        QVERIFY(library.isValid());
        auto store = hangingStore(library);
        QObject receiver;
        int signalsSeen = 0;
        connect(store.get(), &ShelvixStore::loadingChanged, &receiver, [&] { ++signalsSeen; });
        connect(store.get(), &ShelvixStore::dbError, &receiver, [&] { ++signalsSeen; });
        connect(store.get(), &ShelvixStore::countsChanged, &receiver, [&] { ++signalsSeen; });

        store->reload();
        QCOMPARE(signalsSeen, 1);
        store.reset(); // neither waits for the task nor cancels it

        QTest::qWait(3 * kTestLoadLimitMs); // the time-out would have fired by now
        QVERIFY(library.releaseUntilIdle());
        QTest::qWait(50);
        QCOMPARE(signalsSeen, 1);
    }

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
};

QTEST_MAIN(StoreTimeoutTest)
#include "store_timeout_test.moc"
