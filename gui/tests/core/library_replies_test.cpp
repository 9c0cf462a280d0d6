// The typed face of the library entries: how the probe's reply, the load
// figures and a load's rows are read, and how a query becomes its entry
// (against the real core on a copy of the fixture library).

#include <QJsonArray>
#include <QtTest>

#include <limits>

#include "core/library_calls.h"
#include "core/load_stats.h"
#include "core/probe_reply.h"
#include "support/fixture_library.h"

// Registers the enum with QVariant, which carries the table values from the _data slots to the
// tests. It has to stand at global scope, before the first addColumn that uses the type.
Q_DECLARE_METATYPE(LoadKind)
Q_DECLARE_METATYPE(Browse::Mode)

namespace {

// Builds the reply as an already parsed envelope, since ProbeReply::fromReply takes an object and
// not text.
QJsonObject okReply(const QJsonValue &data)
{
    return QJsonObject{{QStringLiteral("ok"), data}};
}

// Both stamps are present whatever the stale value is, so the rows that are not stale prove that
// the reader drops them and does not merely find them missing.
QJsonObject staleData(const QJsonValue &stale)
{
    return QJsonObject{{QStringLiteral("stale"), stale},
                       {QStringLiteral("recorded"), QStringLiteral("100:1700000000")},
                       {QStringLiteral("stamp"), QStringLiteral("120:1700000500")}};
}

// Keeps the order of the books, which the sort check at the end of the file relies on.
QStringList titles(const QList<BookRecord> &books)
{
    QStringList out;
    for (const BookRecord &book : books)
        out << book.title;
    return out;
}

} // namespace

// The first three tests read hand-made JSON and need no library. The last two go through the real
// core with the fixture in m_lib, so they check that it is valid before anything else.
class LibraryRepliesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void probeReply_data();
    void probeReply();
    void loadStats_data();
    void loadStats();
    void rowsByKindAndMode_data();
    void rowsByKindAndMode();
    void queriesAgainstCore_data();
    void queriesAgainstCore();
    void libraryTestAndNames();

private:
    FixtureLibrary m_lib;
};

void LibraryRepliesTest::probeReply_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("stale");

    // Any whole number other than zero that fits an int means stale, so -1 counts as well as 1.
    QTest::newRow("one") << okReply(staleData(1)) << true;
    QTest::newRow("minus one") << okReply(staleData(-1)) << true;
    QTest::newRow("int max") << okReply(staleData(double(std::numeric_limits<int>::max()))) << true;
    QTest::newRow("int min") << okReply(staleData(double(std::numeric_limits<int>::min()))) << true;
    QTest::newRow("zero") << okReply(staleData(0)) << false;
    // A number that is not whole is not cut to 1 but read as no answer, which means not stale.
    QTest::newRow("fraction") << okReply(staleData(1.5)) << false;
    // 2^31 is one past the largest int. It must neither wrap to a negative number nor be clamped,
    // as both would read as stale.
    QTest::newRow("past int max") << okReply(staleData(2147483648.0)) << false;
    QTest::newRow("true") << okReply(staleData(true)) << false;
    QTest::newRow("text") << okReply(staleData(QStringLiteral("1"))) << false;
    QTest::newRow("missing") << okReply(QJsonObject{}) << false;
    QTest::newRow("data not an object") << okReply(QJsonArray{1}) << false;
    QTest::newRow("error envelope")
        << QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}} << false;
    // An empty object stands for no reply at all and gives the same result as an error: not stale,
    // with empty stamps.
    QTest::newRow("no reply") << QJsonObject{} << false;
}

void LibraryRepliesTest::probeReply()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, stale);
    const ProbeReply probe = ProbeReply::fromReply(reply);
    QCOMPARE(probe.stale, stale);
    // The stamps only matter for the log line of a stale answer.
    QCOMPARE(probe.recorded, stale ? QStringLiteral("100:1700000000") : QString());
    QCOMPARE(probe.stamp, stale ? QStringLiteral("120:1700000500") : QString());
}

void LibraryRepliesTest::loadStats_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<qint64>("fetch1Ms");
    QTest::addColumn<qint64>("copyAge");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<QString>("pooled");

    // The value expected for a 64-bit figure whose double is out of range, whether far too large
    // like 1e300 or just 2^64.
    const qint64 lowest = std::numeric_limits<qint64>::min();
    QTest::newRow("whole values")
        << QJsonObject{{"fetch1_ms", 12}, {"copy_age_secs", 30}, {"attempts", 2},
                       {"cached", true}, {"pooled", "smb"}}
        << qint64(12) << qint64(30) << 2 << true << QStringLiteral("smb");
    // The 64-bit figures lose their fraction: 12.9 becomes 12 and -3.7 becomes -3. The keys left
    // out read as 0, false and an empty string.
    QTest::newRow("64-bit truncated toward zero")
        << QJsonObject{{"fetch1_ms", 12.9}, {"copy_age_secs", -3.7}}
        << qint64(12) << qint64(-3) << 0 << false << QString();
    // The core's "unknown age" is 2^64-1.
    QTest::newRow("64-bit out of range")
        << QJsonObject{{"fetch1_ms", 1e300}, {"copy_age_secs", 18446744073709551615.0}}
        << lowest << lowest << 0 << false << QString();
    // The int field follows another rule than the 64-bit ones: 2.5 is not cut to 2 but gives 0.
    QTest::newRow("32-bit not whole or out of range")
        << QJsonObject{{"attempts", 2.5}} << qint64(0) << qint64(0) << 0 << false << QString();
    QTest::newRow("32-bit past int max")
        << QJsonObject{{"attempts", 3e9}} << qint64(0) << qint64(0) << 0 << false << QString();
    // A value of the wrong type counts as missing: "12" is not parsed, true is not 1 for attempts,
    // and 1 is not true for cached.
    QTest::newRow("wrong types")
        << QJsonObject{{"fetch1_ms", "12"}, {"attempts", true}, {"cached", 1}, {"pooled", 5}}
        << qint64(0) << qint64(0) << 0 << false << QString();
    QTest::newRow("empty") << QJsonObject{} << qint64(0) << qint64(0) << 0 << false << QString();
}

void LibraryRepliesTest::loadStats()
{
    QFETCH(QJsonObject, json);
    const LoadStats stats = LoadStats::fromJson(json);
    // QTEST fetches the named column and compares it, so each name must match a column declared in
    // loadStats_data.
    QTEST(stats.fetch1_ms, "fetch1Ms");
    QTEST(stats.copy_age_secs, "copyAge");
    QTEST(stats.attempts, "attempts");
    QTEST(stats.cached, "cached");
    QTEST(stats.pooled, "pooled");
}

void LibraryRepliesTest::rowsByKindAndMode_data()
{
    QTest::addColumn<LoadKind>("kind");
    QTest::addColumn<Browse::Mode>("mode");
    QTest::addColumn<QJsonValue>("data");
    // Which list the rows land in: books, groups, tags or the detail.
    QTest::addColumn<QString>("list");

    // One row carries both "title" and "name", so the same data can be read as a book, a group or
    // a tag. Only the kind and the mode decide which.
    const QJsonArray rows{QJsonObject{{"id", 7}, {"title", "T"}, {"name", "N"}}};
    const QJsonObject detail{{"id", 7}, {"title", "T"}};
    using M = Browse::Mode;
    QTest::newRow("root books") << LoadKind::Root << M::Books << QJsonValue(rows) << "books";
    QTest::newRow("root authors") << LoadKind::Root << M::Author << QJsonValue(rows) << "groups";
    QTest::newRow("root series") << LoadKind::Root << M::Series << QJsonValue(rows) << "groups";
    QTest::newRow("root tags") << LoadKind::Root << M::Tags << QJsonValue(rows) << "tags";
    // A drill-down and a search list books whatever the browse mode.
    QTest::newRow("drill in tags") << LoadKind::Drill << M::Tags << QJsonValue(rows) << "books";
    QTest::newRow("search in series") << LoadKind::Search << M::Series << QJsonValue(rows) << "books";
    // The series of a tag land in groups although the mode is Books, so the kind comes before the
    // mode here too.
    QTest::newRow("tag's series") << LoadKind::SearchSeries << M::Books << QJsonValue(rows) << "groups";
    QTest::newRow("detail") << LoadKind::Detail << M::Author << QJsonValue(detail) << "detail";
    // List kinds need an array. An object leaves the lists and the detail as they were, which the
    // empty list name stands for.
    QTest::newRow("list kind given an object") << LoadKind::Root << M::Books << QJsonValue(detail)
                                               << "";
}

void LibraryRepliesTest::rowsByKindAndMode()
{
    QFETCH(LoadKind, kind);
    QFETCH(Browse::Mode, mode);
    QFETCH(QJsonValue, data);
    QFETCH(QString, list);

    LibraryAnswer answer;
    // Must be set before the call: readLibraryRows takes no kind of its own, so the answer is the
    // only place to find it.
    answer.kind = kind;
    readLibraryRows(data, mode, answer);
    // Each list is checked in each row, so a row that lands in the wrong place, or in two places,
    // fails.
    QCOMPARE(answer.books.size(), list == QLatin1String("books") ? 1 : 0);
    QCOMPARE(answer.groups.size(), list == QLatin1String("groups") ? 1 : 0);
    QCOMPARE(answer.tags.size(), list == QLatin1String("tags") ? 1 : 0);
    // -1 is the id of a detail that was not filled in, so it also shows that list kinds leave the
    // detail alone.
    QCOMPARE(answer.detail.id, list == QLatin1String("detail") ? 7 : -1);
    // The row itself is read, not just counted.
    if (list == QLatin1String("books"))
        QCOMPARE(answer.books.first().title, QStringLiteral("T"));
    else if (list == QLatin1String("groups"))
        QCOMPARE(answer.groups.first().name, QStringLiteral("N"));
    else if (list == QLatin1String("tags"))
        QCOMPARE(answer.tags.first().name, QStringLiteral("N"));
}

void LibraryRepliesTest::queriesAgainstCore_data()
{
    QTest::addColumn<QJsonObject>("search");
    QTest::addColumn<LoadKind>("readAs");

    QTest::newRow("tag alone, expanded")
        << QJsonObject{{"tag", "Fantasy"}, {"expand_tag", true}} << LoadKind::SearchSeries;
    // Fields that are empty or hold only spaces count as absent, and spaces around the tag do no
    // harm, so the tag still stands alone.
    QTest::newRow("blank fields beside the tag")
        << QJsonObject{{"tag", " Fantasy "}, {"query", "  "}, {"title", ""}, {"expand_tag", true}}
        << LoadKind::SearchSeries;
    QTest::newRow("tag not expanded")
        << QJsonObject{{"tag", "Fantasy"}, {"expand_tag", false}} << LoadKind::Search;
    // A second filled field makes it an ordinary search for books, even with expand_tag set.
    QTest::newRow("tag with a title")
        << QJsonObject{{"tag", "Fantasy"}, {"title", "Dune"}, {"expand_tag", true}}
        << LoadKind::Search;
    QTest::newRow("expanded without a tag")
        << QJsonObject{{"query", "Dune"}, {"expand_tag", true}} << LoadKind::Search;
}

// A search answers as the tag's series only when the tag stands alone.
void LibraryRepliesTest::queriesAgainstCore()
{
    QFETCH(QJsonObject, search);
    QFETCH(LoadKind, readAs);
    QVERIFY(m_lib.isValid());

    LibraryQuery query;
    // The query goes in as Search in each row. Where the tag stands alone the answer comes back
    // with kind SearchSeries, so a caller must go by the answer's kind and not the query's.
    query.kind = LoadKind::Search;
    query.search = search;
    LoadStats stats;
    // A marker that shows below whether the figures were written at all, because 0 could also be a
    // default.
    stats.attempts = -1;
    const LibraryAnswer answer = queryLibrary(m_lib.config(), query, &stats);
    QVERIFY2(answer.error.isEmpty(), qPrintable(answer.error));
    QCOMPARE(answer.kind, readAs);
    QVERIFY(answer.hasRows);
    // Groups are filled exactly when the answer was read as series. For an ordinary search the
    // list must stay empty.
    QCOMPARE(answer.groups.isEmpty(), readAs != LoadKind::SearchSeries);
    // The figures of a local load are read, not left as they were.
    QVERIFY(stats.attempts != -1);
}

void LibraryRepliesTest::libraryTestAndNames()
{
    QVERIFY(m_lib.isValid());
    const LibraryTest test = testLibrary(m_lib.config());
    QVERIFY2(test.ok, qPrintable(test.error));
    QCOMPARE(test.books, 14);

    // A well-formed configuration for a folder that does not exist, so the failure comes from
    // opening the library and not from reading the JSON.
    const QJsonObject missing{{"source", "local"}, {"local_dir", m_lib.dir() + "/nowhere"}};
    const LibraryTest failed = testLibrary(QJsonDocument(missing).toJson(QJsonDocument::Compact));
    QVERIFY(!failed.ok);
    QVERIFY(!failed.error.isEmpty());

    // Compares the order as well as the names, since two string lists are equal only item by item.
    QCOMPARE(libraryNames(m_lib.config(), Browse::Mode::Series),
             (QStringList{QStringLiteral("Dune"), QStringLiteral("The Lord of the Rings")}));
    const QStringList tags = libraryNames(m_lib.config(), Browse::Mode::Tags);
    QCOMPARE(tags.size(), 9);
    QVERIFY(tags.contains(QStringLiteral("Science Fiction")));
    // A library that cannot be opened gives no names rather than an error.
    QVERIFY(libraryNames(QJsonDocument(missing).toJson(QJsonDocument::Compact), Browse::Mode::Tags)
                .isEmpty());

    // Sort order reaches the entry: Z–A is A–Z reversed.
    LibraryQuery query;
    // Only the sort changes between the two queries, so a difference in the lists can come from
    // nothing else.
    query.sort = Browse::Sort::AToZ;
    const QStringList ascending = titles(queryLibrary(m_lib.config(), query).books);
    query.sort = Browse::Sort::ZToA;
    QStringList descending = titles(queryLibrary(m_lib.config(), query).books);
    std::reverse(descending.begin(), descending.end());
    // Without this check two empty lists would pass the comparison below.
    QCOMPARE(ascending.size(), 14);
    QCOMPARE(descending, ascending);
}

QTEST_MAIN(LibraryRepliesTest)
#include "library_replies_test.moc"
