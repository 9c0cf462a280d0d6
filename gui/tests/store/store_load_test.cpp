// The store against the real core on a copy of the fixture library: every
// browse mode and sort, drill-downs and back, search, details, the order of
// the signals, the diagnostics line, and what never reaches a log.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include "support/fixture_library.h"
#include "support/store_test_env.h"

using Mode = ShelvixStore::Mode;
using Sort = ShelvixStore::Sort;

namespace {

// Matches the whole title, and the first of several equal titles wins. A missing title gives -1,
// so a caller that goes on to use the row as an index checks it first.
int rowOf(ShelvixStore &store, const QString &title)
{
    return int(modelTitles(store).indexOf(title));
}

// Picks the lines that carry the tag in brackets with a space on both sides, so the bare word
// inside a message doesn't count. File order is kept, which lets callers take last() or the tail
// as the newest entries.
QStringList logLines(const QString &tag)
{
    QStringList lines;
    for (const QString &line : errorLogText().split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral(" [%1] ").arg(tag)))
            lines << line;
    return lines;
}

// Author and series are present but always blank. Whether a tag may expand to its series therefore
// depends on the query, title and expand_tag values a row passes in.
QJsonObject searchParams(const QString &query, const QString &title, const QString &tag,
                         bool expandTag)
{
    return QJsonObject{{QStringLiteral("query"), query},   {QStringLiteral("title"), title},
                       {QStringLiteral("author"), QString()}, {QStringLiteral("series"), QString()},
                       {QStringLiteral("tag"), tag},       {QStringLiteral("expand_tag"), expandTag}};
}

} // namespace

// The environment and the library copy are shared by all tests, while each test builds its own
// store. Log text can therefore hold lines from earlier tests, and checks on it either clear the
// file first or look at its end.
class StoreLoadTest : public QObject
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

    // Lets the workers of the global pool run out before the test object, and with it the shared
    // environment and library, is destroyed.
    void cleanupTestCase()
    {
        QThreadPool::globalInstance()->waitForDone();
    }

    void aNewStoreReadsItsSettingsLogsOnceAndStartsNothing()
    {
        // The exact count of startup lines below holds only if the log starts out without any.
        QFile::remove(dataDirPath() + QLatin1String("/errors.log"));
        // Saved to disk before the store is constructed, because this store is given no settings
        // by hand and has to read them itself.
        QVERIFY(localSettings(m_library->dir()).save());

        ShelvixStore store;
        QSignalSpy loading(&store, &ShelvixStore::loadingChanged);
        QCOMPARE(store.settings().LocalLibraryDir, m_library->dir());
        QCOMPARE(store.mode(), Mode::Books);
        QCOMPARE(store.sort(), Sort::Newest);
        QVERIFY(store.drillKind().isEmpty());
        QVERIFY(!store.searchActive());
        QCOMPARE(store.loadGeneration(), 0);
        QCOMPARE(store.viewGeneration(), 0);
        // Queued connections of the slots that take them find the enums by these names.
        QCOMPARE(QMetaType::fromName("ShelvixStore::Mode"), QMetaType::fromType<ShelvixStore::Mode>());
        QCOMPARE(QMetaType::fromName("ShelvixStore::Sort"), QMetaType::fromType<ShelvixStore::Sort>());

        const QStringList startup = logLines(QStringLiteral("startup"));
        QCOMPARE(startup.size(), 1);
        // The program's version is spelled out here, so a version change has to be made in this
        // line too.
        QVERIFY2(startup.first().contains(QStringLiteral("] Shelvix 1.09 Qt ")), qPrintable(startup.first()));
        QVERIFY(startup.first().endsWith(QStringLiteral("source local dir=") + m_library->dir()));

        // Runs the event loop for a moment. A load that the constructor had merely queued would
        // start now and show up in the spy, which a check without the wait would miss.
        QTest::qWait(50);
        QCOMPARE(loading.size(), 0);
        QVERIFY(!store.isLoading());
        QCOMPARE(store.model()->rowCount(), 0);
    }

    // Within one mode the counts text is the same for all five sorts, since sorting reorders rows
    // but drops none. The first title is what tells the sorts apart.
    void everyModeAndSort_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Sort>("sort");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("first");

        const QString books = QStringLiteral("14 books"), authors = QStringLiteral("9 authors"),
                      series = QStringLiteral("2 series"), tags = QStringLiteral("9 tags");
        QTest::newRow("books/author") << Mode::Books << Sort::Author << books << "Dune";
        QTest::newRow("books/a-z") << Mode::Books << Sort::AToZ << books << "A Book Without A Cover";
        QTest::newRow("books/z-a") << Mode::Books << Sort::ZToA << books << "ノルウェイの森";
        QTest::newRow("books/newest") << Mode::Books << Sort::Newest << books << "Cover Only Inside";
        QTest::newRow("books/oldest") << Mode::Books << Sort::Oldest << books << "The Hobbit";
        QTest::newRow("authors/author") << Mode::Author << Sort::Author << authors << "Neil Gaiman";
        QTest::newRow("authors/a-z") << Mode::Author << Sort::AToZ << authors << "Neil Gaiman";
        QTest::newRow("authors/z-a") << Mode::Author << Sort::ZToA << authors << "村上春樹";
        QTest::newRow("authors/newest") << Mode::Author << Sort::Newest << authors << "Neil Gaiman";
        QTest::newRow("authors/oldest") << Mode::Author << Sort::Oldest << authors << "村上春樹";
        QTest::newRow("series/author") << Mode::Series << Sort::Author << series << "Dune";
        QTest::newRow("series/a-z") << Mode::Series << Sort::AToZ << series << "Dune";
        QTest::newRow("series/z-a") << Mode::Series << Sort::ZToA << series << "The Lord of the Rings";
        QTest::newRow("series/newest") << Mode::Series << Sort::Newest << series << "Dune";
        QTest::newRow("series/oldest") << Mode::Series << Sort::Oldest << series << "The Lord of the Rings";
        QTest::newRow("tags/author") << Mode::Tags << Sort::Author << tags << "Classic";
        QTest::newRow("tags/a-z") << Mode::Tags << Sort::AToZ << tags << "Classic";
        QTest::newRow("tags/z-a") << Mode::Tags << Sort::ZToA << tags << "Test";
        QTest::newRow("tags/newest") << Mode::Tags << Sort::Newest << tags << "Classic";
        QTest::newRow("tags/oldest") << Mode::Tags << Sort::Oldest << tags << "Test";
    }

    // Loads twice: once for the mode, once for the sort. The rows with Sort::Author ask for the
    // sort the store already has after the mode change, and still expect a full load with its
    // counts signal.
    void everyModeAndSort()
    {
        QFETCH(Mode, mode);
        QFETCH(Sort, sort);
        QFETCH(QString, counts);
        QFETCH(QString, first);

        auto store = storeOn(m_library->dir());
        QVERIFY(loadAndWait(*store, [&] { store->setMode(mode); }));
        QCOMPARE(store->sort(), Sort::Author); // a new mode starts in author order
        // Created after the mode's load has ended, so the single signal expected below belongs to
        // the sort's load alone.
        QSignalSpy countsSpy(store.get(), &ShelvixStore::countsChanged);
        QVERIFY(loadAndWait(*store, [&] { store->setSort(sort); }));

        QCOMPARE(countsSpy.size(), 1);
        QCOMPARE(countsSpy.first().first().toString(), counts);
        const QModelIndex top = store->model()->index(0);
        QCOMPARE(top.data(BookModel::TitleRole).toString(), first);
        QCOMPARE(store->showsBooks(), mode == Mode::Books);
        // Only books and authors or series carry a cover key; tag rows draw the tag picture.
        QCOMPARE(top.data(BookModel::IsTagRole).toBool(), mode == Mode::Tags);
        // For tags the path must be empty, and for the three other modes it must be filled: the
        // comparison checks both directions at once.
        QCOMPARE(top.data(BookModel::PathRole).toString().isEmpty(), mode == Mode::Tags);
        if (mode == Mode::Books)
            QVERIFY(!top.data(BookModel::TimestampRole).toString().isEmpty());
    }

    // The group is the title of a root row. The test looks it up there to get the id, then expects
    // the listed books inside it.
    void drillDownAndBack_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("books"); // distinct titles, in order of first appearance
        QTest::addColumn<QString>("rootCounts");

        QTest::newRow("author") << Mode::Author << "Frank Herbert" << "author"
                                << QStringList{"Dune", "Dune Messiah", "Dune: Interlude"}
                                << "9 authors";
        QTest::newRow("series") << Mode::Series << "The Lord of the Rings" << "series"
                                << QStringList{"The Fellowship of the Ring", "The Two Towers",
                                               "The Return of the King"}
                                << "2 series";
        QTest::newRow("tag") << Mode::Tags << "Fantasy" << "tag"
                             << QStringList{"The Fellowship of the Ring", "Good Omens", "The Hobbit",
                                            "The Return of the King", "The Two Towers"}
                             << "9 tags";
    }

    // Goes from the root list into one group and back out through reload(), checking that the
    // drill state is set and cleared while the mode stays as it was.
    void drillDownAndBack()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, group);
        QFETCH(QString, kind);
        QFETCH(QStringList, books);
        QFETCH(QString, rootCounts);

        auto store = storeOn(m_library->dir());
        QVERIFY(loadAndWait(*store, [&] { store->setMode(mode); }));
        // Out of series order, so a series drill has to put it back.
        QVERIFY(loadAndWait(*store, [&] { store->setSort(Sort::ZToA); }));
        const int row = rowOf(*store, group);
        // rowOf() gives -1 for a group that isn't listed, and that must not reach idAt().
        QVERIFY(row >= 0);
        const qlonglong id = store->model()->idAt(row);

        QSignalSpy counts(store.get(), &ShelvixStore::countsChanged);
        // Authors and series are drilled by id with the name alongside, tags by name alone, so the
        // id read above goes unused for a tag.
        QVERIFY(loadAndWait(*store, [&] {
            if (kind == QLatin1String("author"))
                store->drillAuthor(id, group);
            else if (kind == QLatin1String("series"))
                store->drillSeries(id, group);
            else
                store->drillTag(group);
        }));
        QCOMPARE(store->drillKind(), kind);
        QVERIFY(store->showsBooks());
        // A series drill switches to Sort::Author, which here means reading order; author and tag
        // drills keep the Z to A order chosen before.
        QCOMPARE(store->sort(), kind == QLatin1String("series") ? Sort::Author : Sort::ZToA);
        QStringList titles = modelTitles(*store);
        QCOMPARE(counts.size(), 1);
        // The counts text covers every row, repeated books included, so it has to be compared
        // before removeDuplicates() shortens the list.
        QCOMPARE(counts.first().first().toString(), QStringLiteral("%1 books").arg(titles.size()));
        titles.removeDuplicates(); // a book of two authors may come once per author
        // Order matters only for a series: the volumes must come as first, second, third although
        // the list was Z to A before. For authors and tags just the set of titles is compared.
        if (kind == QLatin1String("series"))
            QCOMPARE(titles, books);
        else
            QCOMPARE(QSet<QString>(titles.begin(), titles.end()), QSet<QString>(books.begin(), books.end()));

        // Without a drill or search to go back through, reload() is the way out: it clears the
        // drill kind and loads the root list of the same mode, where the group must be found
        // again.
        QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
        QVERIFY(store->drillKind().isEmpty());
        QCOMPARE(store->mode(), mode);
        // The spy now holds two entries, the drill's and this one, hence last() where first() was
        // used above.
        QCOMPARE(counts.last().first().toString(), rootCounts);
        QVERIFY(rowOf(*store, group) >= 0);
    }

    void search_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("series");

        QTest::newRow("query") << searchParams("Dune", "", "", false) << "3 results" << "Dune" << false;
        // The store's own sort decides the direction, not a value in the params.
        QJsonObject descending = searchParams("Dune", "", "", false);
        // If this value were obeyed, Z to A would put "Dune: Interlude" on top; the row expects
        // "Dune", the same as without it.
        descending.insert(QStringLiteral("sort_descending"), true);
        QTest::newRow("params' own direction ignored") << descending << "3 results" << "Dune" << false;
        // The query of one space and the padded tag show that blanks around a value are ignored:
        // the space counts as an empty field and " Fantasy " still finds the tag.
        QTest::newRow("tag expanded to its series")
            << searchParams(" ", "", " Fantasy ", true) << "1 series" << "The Lord of the Rings" << true;
        // The same tag with expand_tag set, but the title "Ring" keeps the search on books. Of the
        // five Fantasy titles only "The Fellowship of the Ring" contains it. The counts text
        // doesn't adapt to one, so it reads "1 results".
        QTest::newRow("expansion needs every other field blank")
            << searchParams("", "Ring", "Fantasy", true) << "1 results"
            << "The Fellowship of the Ring" << false;
        QTest::newRow("nothing found") << searchParams("zzzz-no-such-book", "", "", false)
                                       << "0 results" << "" << false;
    }

    // Starts from the author list, so showsBooks() can't pass by simply following the mode: it has
    // to be true for book results and false when a tag was expanded to series.
    void search()
    {
        QFETCH(QJsonObject, params);
        QFETCH(QString, counts);
        QFETCH(QString, first);
        QFETCH(bool, series);

        auto store = storeOn(m_library->dir());
        QVERIFY(loadAndWait(*store, [&] { store->setMode(Mode::Author); }));
        QVERIFY(loadAndWait(*store, [&] { store->setSort(Sort::Newest); }));
        QSignalSpy countsSpy(store.get(), &ShelvixStore::countsChanged);
        QVERIFY(loadAndWait(*store, [&] { store->runSearch(params); }));

        QCOMPARE(countsSpy.size(), 1);
        QCOMPARE(countsSpy.first().first().toString(), counts);
        QVERIFY(store->searchActive());
        QCOMPARE(store->searchSeries(), series);
        QCOMPARE(store->showsBooks(), !series);
        // With no results index(0) is invalid and its data is an empty variant, so the title
        // compares equal to the empty string of the "nothing found" row.
        QCOMPARE(store->model()->index(0).data(BookModel::TitleRole).toString(), first);
    }

    void searchFollowsSortAndEndsWithReload()
    {
        auto store = storeOn(m_library->dir());
        QSignalSpy counts(store.get(), &ShelvixStore::countsChanged);
        QVERIFY(loadAndWait(*store, [&] { store->runSearch(searchParams("Dune", "", "", false)); }));
        QCOMPARE(modelTitles(*store).first(), QStringLiteral("Dune"));

        // A new sort repeats the search, not the root list.
        QVERIFY(loadAndWait(*store, [&] { store->setSort(Sort::ZToA); }));
        QVERIFY(store->searchActive());
        QCOMPARE(counts.last().first().toString(), QStringLiteral("3 results"));
        // The three titles agree up to "Dune". A colon sorts after a space, so Z to A puts "Dune:
        // Interlude" ahead of "Dune Messiah", with plain "Dune" last.
        QCOMPARE(modelTitles(*store).first(), QStringLiteral("Dune: Interlude"));

        QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
        QVERIFY(!store->searchActive());
        QCOMPARE(counts.last().first().toString(), QStringLiteral("14 books"));
    }

    // The events are the complete expected sequence. Both outcomes, the detail and the error,
    // arrive after loading=false, so a receiver already sees the store idle.
    void details_data()
    {
        QTest::addColumn<qlonglong>("id");
        QTest::addColumn<QStringList>("events");

        // The LL suffix is needed: QtTest checks the type of each value against its column, and a
        // plain int doesn't match qlonglong.
        QTest::newRow("known book") << 1LL
                                    << QStringList{"loading=true", "loading=false", "detail=The Hobbit"};
        QTest::newRow("unknown id") << 999LL
                                    << QStringList{"loading=true", "loading=false",
                                                   "dbError=unknown book id: 999"};
    }

    void details()
    {
        QFETCH(qlonglong, id);
        QFETCH(QStringList, events);

        auto store = storeOn(m_library->dir());
        QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
        const QStringList rowsBefore = modelTitles(*store);
        // Attached after the list has loaded, so the log holds the events of the detail request
        // and none of the list's.
        SignalLog log(*store);
        QSignalSpy detail(store.get(), &ShelvixStore::detailReady);
        QVERIFY(loadAndWait(*store, [&] { store->requestDetail(id); }));

        QCOMPARE(log.events, events);
        QCOMPARE(modelTitles(*store), rowsBefore); // details leave the list alone
        if (id == 1) {
            const DetailItem item = detail.first().first().value<DetailItem>();
            QCOMPARE(item.id, qint64(1));
            QCOMPARE(item.author, QStringLiteral("J. R. R. Tolkien"));
            QCOMPARE(item.publisher, QStringLiteral("Allen & Unwin"));
        } else {
            // The error must also reach the log file. Only the newest library line is checked,
            // since other tests may have written some before.
            QVERIFY(logLines(QStringLiteral("library")).last().endsWith(
                QStringLiteral(":: unknown book id: 999")));
        }
    }

    void aListLoadSignalsCountsBeforeItEnds()
    {
        auto store = storeOn(m_library->dir());
        SignalLog log(*store);
        QVERIFY(loadAndWait(*store, [&] { store->reload(); }));
        // The extra parentheses keep the macro from splitting the list at its commas, which braces
        // alone don't prevent.
        QCOMPARE(log.events, (QStringList{"loading=true", "counts=14 books", "loading=false"}));
    }

    // The view is switched while the load is still under way. The rows must be parsed and counted
    // as books, the mode at the start: "14 books" with timestamps, not "9 authors".
    void aLoadsRowsAreReadByTheModeItStartedFor()
    {
        auto store = storeOn(m_library->dir());
        QSignalSpy counts(store.get(), &ShelvixStore::countsChanged);
        QVERIFY(loadAndWait(*store, [&] {
            store->reload();
            store->setInitialView(Mode::Author, Sort::Author); // misused, but must not mix rows up
        }));
        QCOMPARE(counts.first().first().toString(), QStringLiteral("14 books"));
        QVERIFY(!store->model()->index(0).data(BookModel::TimestampRole).toString().isEmpty());
    }

    // Makes three loads of different kinds and expects one line for each, in call order: a fresh
    // root list, a failed detail request and a tag list.
    void diagnosticsLineOfEveryLoad()
    {
        AppSettings settings = localSettings(m_library->dir());
        settings.DiagLogging = true;
        ShelvixStore store;
        store.setSettings(settings);

        QVERIFY(loadAndWait(store, [&] { store.reload(true); }));
        QVERIFY(loadAndWait(store, [&] { store.requestDetail(999); }));
        QVERIFY(loadAndWait(store, [&] { store.setMode(Mode::Tags); }));

        const QStringList all = logLines(QStringLiteral("diag"));
        QVERIFY(all.size() >= 3);
        // Earlier tests may have left diagnostics lines in the same file, so the last three are
        // the ones these loads wrote.
        const QStringList lines = all.mid(all.size() - 3);
        // Timings vary and are matched as any number, while facts are fixed: gen=1 because a new
        // store starts at 0, rows=14 for the fixture's books, and a byte count that can't be zero.
        // The age of the copy may be negative. A renamed or reordered field breaks this pattern.
        const QRegularExpression fresh(
            QStringLiteral("\\] gen=1 kind=root fresh=1 queue_ms=\\d+ ffi_ms=\\d+ parse_ms=\\d+ "
                           "apply_ms=\\d+ total_ms=\\d+ rows=14 fetch1_ms=\\d+ fetch2_ms=0 open_ms=\\d+ "
                           "query_ms=\\d+ attempts=1 pooled=\\S+ bytes=[1-9]\\d* cached=0 .* "
                           "copy_age=-?\\d+$"));
        QVERIFY2(fresh.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
        // A failed load still writes its line, with rows=0 and the error text at the very end.
        QVERIFY2(lines.at(1).contains(QStringLiteral(" kind=detail fresh=0 "))
                     && lines.at(1).contains(QStringLiteral(" rows=0 "))
                     && lines.at(1).endsWith(QStringLiteral(" error=unknown book id: 999")),
                 qPrintable(lines.at(1)));
        // Served from the core's short-lived cache of the library's bytes.
        QVERIFY2(lines.at(2).contains(QStringLiteral(" kind=root fresh=0 "))
                     && lines.at(2).contains(QStringLiteral(" rows=9 "))
                     && lines.at(2).contains(QStringLiteral(" attempts=0 pooled=n/a "))
                     && lines.at(2).contains(QStringLiteral(" cached=1 ")),
                 qPrintable(lines.at(2)));
    }

    void passwordsAndRequestsStayOutOfTheLogs()
    {
        const QString secret = QStringLiteral("Pa55-very-secret");
        const QJsonArray shares{QJsonObject{{QStringLiteral("Name"), QStringLiteral("books")}}};
        const QJsonObject server{{QStringLiteral("Host"), QStringLiteral("nas.example")},
                                 {QStringLiteral("User"), QStringLiteral("reader")},
                                 {QStringLiteral("Shares"), shares}};
        // Written as raw JSON rather than through AppSettings, so the password takes the same way
        // in as from a user's settings file. DiagLogging is on so that diagnostics lines are part
        // of the text searched below.
        const QJsonObject file{
            {QStringLiteral("LibrarySource"), QStringLiteral("smb")},
            {QStringLiteral("DiagLogging"), true},
            {QStringLiteral("SmbServers"), QJsonArray{server}},
            {QStringLiteral("Passwords"), QJsonObject{{QStringLiteral("nas.example"), secret}}},
        };
        QFile settingsFile(AppSettings::settingsPath());
        QVERIFY(settingsFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settingsFile.write(QJsonDocument(file).toJson());
        settingsFile.close();

        ShelvixStore store;
        // Proves that the password really was loaded. Without this, its absence from the logs
        // would show nothing.
        QCOMPARE(store.settings().smbPassword(QStringLiteral("nas.example")), secret);
        QSignalSpy errors(&store, &ShelvixStore::dbError);
        QVERIFY(loadAndWait(store, [&] { store.reload(true); }));
        QVERIFY(loadAndWait(store, [&] { store.runSearch(searchParams("Dune", "", "", false)); }));
        // Both loads are meant to fail, because an error path is where request details could slip
        // into a message.
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors.first().first().toString().contains(QStringLiteral("SMB")));

        for (const QString &text : {errorLogText(), traceText()}) {
            // An empty text would pass all the checks below without having tested anything.
            QVERIFY(!text.isEmpty());
            QVERIFY(!text.contains(secret));
            // The quotes are part of the search: they find the keys of a request written out as
            // JSON, while ordinary words stay allowed, such as "source local" in the startup line
            // or query_ms in a diagnostics line.
            QVERIFY(!text.contains(QStringLiteral("\"pass\"")));
            QVERIFY(!text.contains(QStringLiteral("\"source\"")));
            QVERIFY(!text.contains(QStringLiteral("\"query\"")));
        }
        // A store built later without settings of its own would otherwise read this SMB source.
        QFile::remove(AppSettings::settingsPath());
    }

private:
    // Members are destroyed in reverse order, so the library goes before the environment it was
    // created in.
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
};

// Supplies main() with an application object, which the event loop behind the waits needs. The moc
// file is included below because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_MAIN(StoreLoadTest)
#include "store_load_test.moc"
