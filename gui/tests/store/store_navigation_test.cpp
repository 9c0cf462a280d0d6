// Navigation requests that arrive while a load runs are kept, the latest
// one only: the store's state says at once what was asked, and that view
// loads as soon as the running load ends, unless the running load's rows
// already answer it. A request to bypass the core's caches is kept until a
// load honours it.

#include <QtTest>

#include "support/fixture_library.h"
#include "support/store_test_env.h"

using Mode = ShelvixStore::Mode;
using Sort = ShelvixStore::Sort;
using Request = std::function<void(ShelvixStore &)>;

Q_DECLARE_METATYPE(Request)

namespace {

const QJsonObject kDuneSearch{{QStringLiteral("query"), QStringLiteral("Dune")},
                              {QStringLiteral("expand_tag"), false}};

} // namespace

class StoreNavigationTest : public QObject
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

    void aRequestDuringALoadIsKeptAndLoadsNext_data()
    {
        QTest::addColumn<Request>("request");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Sort>("sort");
        QTest::addColumn<QString>("drill");
        QTest::addColumn<bool>("search");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("first");

        QTest::newRow("setMode") << Request([](ShelvixStore &s) { s.setMode(Mode::Author); })
                                 << Mode::Author << Sort::Author << "" << false << "9 authors"
                                 << "Neil Gaiman";
        QTest::newRow("setSort") << Request([](ShelvixStore &s) { s.setSort(Sort::AToZ); })
                                 << Mode::Books << Sort::AToZ << "" << false << "14 books"
                                 << "A Book Without A Cover";
        QTest::newRow("drillAuthor")
            << Request([](ShelvixStore &s) { s.drillAuthor(3, "Frank Herbert"); }) << Mode::Books
            << Sort::Newest << "author" << false << "3 books" << "Dune";
        QTest::newRow("drillSeries") << Request([](ShelvixStore &s) { s.drillSeries(1, QString()); })
                                     << Mode::Books << Sort::Author << "series" << false << "3 books"
                                     << "The Fellowship of the Ring";
        QTest::newRow("drillTag") << Request([](ShelvixStore &s) { s.drillTag("Fantasy"); })
                                  << Mode::Books << Sort::Newest << "tag" << false << "6 books"
                                  << "The Fellowship of the Ring";
        QTest::newRow("runSearch") << Request([](ShelvixStore &s) { s.runSearch(kDuneSearch); })
                                   << Mode::Books << Sort::Newest << "" << true << "3 results"
                                   << "Dune";
        // Each replaces the one that waited before it; the last decides.
        QTest::newRow("many") << Request([](ShelvixStore &s) {
            s.setMode(Mode::Author);
            s.drillAuthor(3, "Frank Herbert");
            s.runSearch(kDuneSearch);
            s.setMode(Mode::Series);
            s.setSort(Sort::ZToA);
        }) << Mode::Series << Sort::ZToA << "" << false << "2 series" << "The Lord of the Rings";
    }

    // Books by newest are loading when the request comes: their rows are
    // never shown, and the requested view is the one load that follows.
    void aRequestDuringALoadIsKeptAndLoadsNext()
    {
        QFETCH(Request, request);
        QFETCH(Mode, mode);
        QFETCH(Sort, sort);
        QFETCH(QString, drill);
        QFETCH(bool, search);
        QFETCH(QString, counts);
        QFETCH(QString, first);

        auto store = storeOn(m_library->dir());
        SignalLog log(*store);
        QFile::remove(traceFilePath());
        store->reload();
        request(*store);
        // The state tells the latest request at once, for the window's boxes.
        QCOMPARE(store->mode(), mode);
        QCOMPARE(store->sort(), sort);
        QCOMPARE(store->drillKind(), drill);
        QCOMPARE(store->searchActive(), search);

        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        QTest::qWait(50); // room for a load that should not start
        QCOMPARE(log.events, (QStringList{"loading=true", "counts=" + counts, "loading=false"}));
        QCOMPARE(loadStarts(), 2);
        QVERIFY(traceText().contains(QStringLiteral("loaded SUPERSEDED gen=1 kind=root ms=")));
        QCOMPARE(store->model()->index(0).data(BookModel::TitleRole).toString(), first);
        QCOMPARE(store->showsBooks(), !counts.endsWith(QLatin1String("authors"))
                                          && !counts.endsWith(QLatin1String("series")));
        QCOMPARE(store->mode(), mode);
        QCOMPARE(store->sort(), sort);
    }

    void aRequestTheRunningLoadAnswersStartsNoOther_data()
    {
        QTest::addColumn<Request>("request");

        QTest::newRow("reload") << Request([](ShelvixStore &s) { s.reload(); });
        QTest::newRow("reloadView") << Request([](ShelvixStore &s) { s.reloadView(false); });
        QTest::newRow("sort and back") << Request([](ShelvixStore &s) {
            s.setSort(Sort::AToZ);
            s.setSort(Sort::Newest);
        });
        QTest::newRow("drill and back") << Request([](ShelvixStore &s) {
            s.drillAuthor(3, "Frank Herbert");
            s.reload();
        });
        // Details are no view: refused while a load runs.
        QTest::newRow("requestDetail") << Request([](ShelvixStore &s) { s.requestDetail(1); });
    }

    // Books by newest are loading, and that is again what is asked for.
    void aRequestTheRunningLoadAnswersStartsNoOther()
    {
        QFETCH(Request, request);

        auto store = storeOn(m_library->dir());
        SignalLog log(*store);
        store->reload();
        request(*store);
        QCOMPARE(store->mode(), Mode::Books);
        QCOMPARE(store->sort(), Sort::Newest);
        QVERIFY(store->drillKind().isEmpty());
        QVERIFY(!store->searchActive());

        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        QTest::qWait(50); // room for a second load that should not start
        QCOMPARE(log.events, (QStringList{"loading=true", "counts=14 books", "loading=false"}));
        QCOMPARE(store->loadGeneration(), 1);
        QVERIFY(store->showsBooks());
        QCOMPARE(store->model()->index(0).data(BookModel::TitleRole).toString(),
                 QStringLiteral("Cover Only Inside"));
    }

    // Leaving a drill-down or a search while it is still loading: the rows
    // that arrive are still the drill's or the search's, and so is the state.
    void leavingAViewWhileItLoads_data()
    {
        QTest::addColumn<bool>("search");
        QTest::newRow("drill") << false;
        QTest::newRow("search") << true;
    }

    void leavingAViewWhileItLoads()
    {
        QFETCH(bool, search);

        auto store = storeOn(m_library->dir());
        QSignalSpy counts(store.get(), &ShelvixStore::countsChanged);
        if (search) {
            store->runSearch(kDuneSearch);
            store->exitSearch();
        } else {
            store->drillAuthor(3, QStringLiteral("Frank Herbert"));
            store->exitDrill();
        }
        QCOMPARE(store->searchActive(), search);
        QCOMPARE(store->drillKind(), search ? QString() : QStringLiteral("author"));
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        QCOMPARE(counts.last().first().toString(),
                 search ? QStringLiteral("3 results") : QStringLiteral("3 books"));
        QVERIFY(store->showsBooks());

        // Once idle, leaving only changes the state, and the next load follows it.
        if (search)
            store->exitSearch();
        else
            store->exitDrill();
        QVERIFY(!store->searchActive());
        QVERIFY(store->drillKind().isEmpty());
        QVERIFY(loadAndWait(*store, [&] { store->reloadView(false); }));
        QCOMPARE(counts.last().first().toString(), QStringLiteral("14 books"));
    }

    void aFreshReloadDuringALoadIsKept_data()
    {
        QTest::addColumn<Request>("then");
        QTest::addColumn<QString>("applied"); // the diagnostics line of the load that shows

        // A later request that is not fresh itself does not cancel the wish.
        QTest::newRow("reloadView") << Request([](ShelvixStore &s) { s.reloadView(false); })
                                    << "gen=2 kind=root fresh=1";
        QTest::newRow("setSort") << Request([](ShelvixStore &s) { s.setSort(Sort::AToZ); })
                                 << "gen=2 kind=root fresh=1";
        // A new browse mode starts from the caches, as it does when idle.
        QTest::newRow("setMode") << Request([](ShelvixStore &s) { s.setMode(Mode::Books); })
                                 << "gen=2 kind=root fresh=0";
    }

    void aFreshReloadDuringALoadIsKept()
    {
        QFETCH(Request, then);
        QFETCH(QString, applied);

        AppSettings settings = localSettings(m_library->dir());
        settings.DiagLogging = true;
        auto store = std::make_unique<ShelvixStore>();
        store->setSettings(settings);
        QFile::remove(dataDirPath() + QLatin1String("/errors.log"));

        QVERIFY(loadAndWait(*store, [&] {
            store->reload(false);
            store->reload(true); // the running load did not bypass the caches: it waits
            then(*store);
        }));
        QVERIFY(loadAndWait(*store, [&] { store->setSort(Sort::ZToA); }));

        // The load left behind is not shown, so it has no line.
        QCOMPARE(diagFields(2, 4), (QStringList{applied, "gen=3 kind=root fresh=0"}));
    }

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
};

QTEST_MAIN(StoreNavigationTest)
#include "store_navigation_test.moc"
