// Navigation requests that arrive while a load runs are refused whole: the
// store's state keeps describing the rows it shows. Only a request to bypass
// the core's caches is kept for the next load.

#include <QtTest>

#include "support/fixture_library.h"
#include "support/store_test_env.h"

using Mode = ShelvixStore::Mode;
using Sort = ShelvixStore::Sort;
using Request = std::function<void(ShelvixStore &)>;

Q_DECLARE_METATYPE(Request)

namespace {

struct ViewState
{
    Mode mode;
    Sort sort;
    QString drillKind;
    bool searchActive;
    int viewGen;

    explicit ViewState(const ShelvixStore &s)
        : mode(s.mode()), sort(s.sort()), drillKind(s.drillKind()), searchActive(s.searchActive()),
          viewGen(s.viewGeneration())
    {
    }
    bool operator==(const ViewState &o) const
    {
        return mode == o.mode && sort == o.sort && drillKind == o.drillKind
            && searchActive == o.searchActive && viewGen == o.viewGen;
    }
};

char *toString(const ViewState &s)
{
    return QTest::toString(QStringLiteral("mode=%1 sort=%2 drill=%3 search=%4 viewGen=%5")
                               .arg(int(s.mode))
                               .arg(int(s.sort))
                               .arg(s.drillKind)
                               .arg(s.searchActive)
                               .arg(s.viewGen));
}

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

    void aRequestDuringALoadChangesNothing_data()
    {
        QTest::addColumn<Request>("request");

        QTest::newRow("setMode") << Request([](ShelvixStore &s) { s.setMode(Mode::Author); });
        QTest::newRow("setSort") << Request([](ShelvixStore &s) { s.setSort(Sort::AToZ); });
        QTest::newRow("drillAuthor") << Request([](ShelvixStore &s) { s.drillAuthor(3, "Frank Herbert"); });
        QTest::newRow("drillSeries") << Request([](ShelvixStore &s) { s.drillSeries(1, QString()); });
        QTest::newRow("drillTag") << Request([](ShelvixStore &s) { s.drillTag("Fantasy"); });
        QTest::newRow("runSearch") << Request([](ShelvixStore &s) { s.runSearch(kDuneSearch); });
        QTest::newRow("reload") << Request([](ShelvixStore &s) { s.reload(); });
        QTest::newRow("reloadView") << Request([](ShelvixStore &s) { s.reloadView(false); });
        QTest::newRow("requestDetail") << Request([](ShelvixStore &s) { s.requestDetail(1); });
    }

    // Books by newest are loading; the request must leave no trace.
    void aRequestDuringALoadChangesNothing()
    {
        QFETCH(Request, request);

        auto store = storeOn(m_library->dir());
        SignalLog log(*store);
        store->reload();
        const ViewState before(*store);
        request(*store);
        QCOMPARE(ViewState(*store), before);

        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoading(), 20000);
        QTest::qWait(50); // room for a second load that should not start
        QCOMPARE(log.events, (QStringList{"loading=true", "counts=14 books", "loading=false"}));
        QCOMPARE(ViewState(*store), before);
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

    void aRefusedFreshReloadStillBypassesTheCachesNextTime()
    {
        AppSettings settings = localSettings(m_library->dir());
        settings.DiagLogging = true;
        auto store = std::make_unique<ShelvixStore>();
        store->setSettings(settings);
        QFile::remove(dataDirPath() + QLatin1String("/errors.log"));

        QVERIFY(loadAndWait(*store, [&] {
            store->reload(false);
            store->reload(true); // refused, but its wish to bypass the caches is kept
            store->reloadView(false); // refused too, and must not cancel that wish
        }));
        QVERIFY(loadAndWait(*store, [&] { store->setSort(Sort::AToZ); }));
        QVERIFY(loadAndWait(*store, [&] { store->setSort(Sort::ZToA); }));

        QStringList kinds;
        for (const QString &line : errorLogText().split(QLatin1Char('\n')))
            if (line.contains(QLatin1String(" [diag] ")))
                kinds << line.section(QLatin1Char(' '), 2, 4);
        QCOMPARE(kinds, (QStringList{"gen=1 kind=root fresh=0", "gen=2 kind=root fresh=1",
                                     "gen=3 kind=root fresh=0"}));
    }

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
};

QTEST_MAIN(StoreNavigationTest)
#include "store_navigation_test.moc"
