/*
 * Checks the list model that shows books, author groups or tags, by filling it and reading its
 * rows back through roles. One call replaces the rows; covers arrive later in batches and are
 * matched to rows by path. Reading a cover role on a row that has a path but no cover yet gives an
 * invalid value and emits a request carrying that path; the batch that answers it raises a change
 * signal, so that views read again. A refill drops the covers and the cycle starts over.
 */
#include <QAbstractItemModelTester>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include "store/book_model.h"
#include "support/fixture_library.h"

namespace {

// Series, tags, timestamp and cover fields stay at the record's defaults. The author is made from
// the title, so "A" gets "A author" and a mix-up of the two roles would show.
BookRecord book(qint64 id, const QString &title, const QString &path)
{
    BookRecord b;
    b.id = id;
    b.title = title;
    b.author = title + QLatin1String(" author");
    b.path = path;
    return b;
}

// One flat colour with no alpha, so a pixel read back after scaling still has the colour that went
// in.
QImage solid(int w, int h, Qt::GlobalColor color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    return img;
}

// An invalid variant converts to a null pixmap, so callers can test for a missing cover with
// isNull(). The read goes through data() and therefore counts as a request when the cover is
// absent.
QPixmap pixmapAt(const BookModel &model, int row, int role)
{
    return model.data(model.index(row), role).value<QPixmap>();
}

} // namespace

// QtTest runs these slots in order and feeds a slot from the one of the same name ending in _data.
// Each test builds its own models, so none depends on another having run.
class BookModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roleNumbers();
    void testerOnBooksAndGroups();
    void bookRoles_data();
    void bookRoles();
    void groupRoles_data();
    void groupRoles();
    void outOfRange();
    void bookAtCopiesTheRow();
    void setGroupsWithShortLists();
    void coverNeededOnEveryMiss();
    void applyCoversFillsMatchingRows();
    void applyCoversEdgeBatches();
    void refillDropsCovers();
};

void BookModelTest::roleNumbers()
{
    // Delegates and windows depend on these exact numbers.
    QCOMPARE(int(BookModel::TitleRole), 257);
    QCOMPARE(int(BookModel::AuthorRole), 258);
    QCOMPARE(int(BookModel::PathRole), 259);
    QCOMPARE(int(BookModel::CoverRole), 260);
    // The same number as CoverRole: two names for one role, so a switch over roles cannot list
    // both.
    QCOMPARE(int(BookModel::TilePixmapRole), 260);
    QCOMPARE(int(BookModel::IdRole), 261);
    QCOMPARE(int(BookModel::SeriesRole), 262);
    QCOMPARE(int(BookModel::SeriesIndexRole), 263);
    QCOMPARE(int(BookModel::TagsRole), 264);
    QCOMPARE(int(BookModel::IsTagRole), 265);
    QCOMPARE(int(BookModel::TimestampRole), 266);
}

// Takes one model through books, author groups, tags and back to no rows with real data from the
// core, while Qt's model tester listens to its signals and turns any breach of the item model
// rules into a test failure.
void BookModelTest::testerOnBooksAndGroups()
{
    FixtureLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    const QList<BookRecord> books = parseBooks(FixtureLibrary::unwrap(
        shelvix_list_books(lib.config().constData(), nullptr, false, false, false), &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<GroupRow> authors = parseGroups(
        FixtureLibrary::unwrap(shelvix_browse(lib.config().constData(), "authors", false, false), &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // first() and last() below need at least one element in each list.
    QVERIFY(!books.isEmpty() && !authors.isEmpty());

    BookModel model;
    // Attached while the model is still empty, so the tester sees the first fill too. It is
    // declared after the model and so is destroyed before it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    model.setBooks(books);
    QCOMPARE(model.rowCount(), books.size());
    QCOMPARE(model.data(model.index(0), BookModel::IdRole).toLongLong(), books.first().id);
    QCOMPARE(model.data(model.index(books.size() - 1), BookModel::PathRole).toString(), books.last().path);

    // Brings a dataChanged under the tester's eye as well as the resets.
    model.applyCovers({{books.first().path, solid(187, 240, Qt::red)}});

    QStringList names, subtitles, paths;
    QList<qint64> ids;
    for (const GroupRow &g : authors) {
        names << g.name;
        subtitles << g.subtitle;
        ids << g.id;
        paths << g.firstBookPath;
    }
    // The four lists are parallel: index i in each describes row i. The last argument says whether
    // the rows are tags.
    model.setGroups(names, subtitles, ids, paths, false);
    QCOMPARE(model.rowCount(), authors.size());
    model.applyCovers({{paths.first(), solid(100, 150, Qt::blue)}});

    model.setGroups({QStringLiteral("Fantasy")}, {QStringLiteral("5 books")}, {1}, {}, true);
    // Going from tag rows to an empty book list must leave nothing of the old rows behind.
    model.setBooks({});
    QCOMPARE(model.rowCount(), 0);
}

void BookModelTest::bookRoles_data()
{
    QTest::addColumn<int>("role");
    // Held as a variant because the roles differ in type, and because an invalid variant is itself
    // an expected answer for the last four rows.
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("display") << int(Qt::DisplayRole) << QVariant(QStringLiteral("Dune Messiah"));
    QTest::newRow("title") << int(BookModel::TitleRole) << QVariant(QStringLiteral("Dune Messiah"));
    QTest::newRow("author") << int(BookModel::AuthorRole) << QVariant(QStringLiteral("Herbert, Frank"));
    QTest::newRow("path") << int(BookModel::PathRole) << QVariant(QStringLiteral("/lib/Frank Herbert/Dune Messiah (7)"));
    // The id has to come back as a 64-bit integer; bookRoles compares the type as well as the
    // value.
    QTest::newRow("id") << int(BookModel::IdRole) << QVariant::fromValue<qlonglong>(7);
    QTest::newRow("series") << int(BookModel::SeriesRole) << QVariant(QStringLiteral("Dune"));
    QTest::newRow("series index") << int(BookModel::SeriesIndexRole) << QVariant(2.0);
    QTest::newRow("tags") << int(BookModel::TagsRole) << QVariant(QStringLiteral("Science Fiction, Classic"));
    QTest::newRow("is tag") << int(BookModel::IsTagRole) << QVariant(false);
    QTest::newRow("timestamp") << int(BookModel::TimestampRole) << QVariant(QStringLiteral("2024-05-01 10:00:00+00:00"));
    QTest::newRow("unserved role 300") << 300 << QVariant();
    QTest::newRow("tool tip") << int(Qt::ToolTipRole) << QVariant();
    QTest::newRow("tile cover not there yet") << int(BookModel::CoverRole) << QVariant();
    QTest::newRow("list cover not there yet") << int(Qt::DecorationRole) << QVariant();
}

void BookModelTest::bookRoles()
{
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    BookRecord b;
    b.id = 7;
    b.title = QStringLiteral("Dune Messiah");
    b.author = QStringLiteral("Herbert, Frank");
    b.path = QStringLiteral("/lib/Frank Herbert/Dune Messiah (7)");
    b.series = QStringLiteral("Dune");
    b.seriesIndex = 2.0;
    b.tags = QStringLiteral("Science Fiction, Classic");
    b.timestamp = QStringLiteral("2024-05-01 10:00:00+00:00");
    // The record claims a cover, yet the cover roles are still expected to be invalid: the flag
    // and hash do not supply an image, applyCovers does.
    b.coverHash = QStringLiteral("abc");
    b.hasCover = true;

    BookModel model;
    // The book under test sits in row 1 behind another one, so a model that ignored the row number
    // would answer "first" and fail.
    model.setBooks({book(1, QStringLiteral("first"), QStringLiteral("/a")), b});
    const QVariant value = model.data(model.index(1), role);
    QCOMPARE(value, expected);
    // Variants of different numeric types can compare equal, for instance an int 7 and a qlonglong
    // 7, so the type is checked separately.
    if (expected.isValid())
        QCOMPARE(value.metaType(), expected.metaType());
}

// Builds the same ten cases for an author row and for a tag row. The two kinds differ in just two
// answers: the path, which a tag lacks, and the tag flag.
void BookModelTest::groupRoles_data()
{
    QTest::addColumn<bool>("isTag");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    for (bool isTag : {false, true}) {
        const char *kind = isTag ? "tag" : "author";
        const auto row = [&](const char *name, int role, const QVariant &expected) {
            // addRow formats the name, giving for example "tag series index", so a failure tells
            // both the kind and the role.
            QTest::addRow("%s %s", kind, name) << isTag << role << expected;
        };
        row("title", BookModel::TitleRole, QStringLiteral("Frank Herbert"));
        row("display", Qt::DisplayRole, QStringLiteral("Frank Herbert"));
        row("subtitle as author", BookModel::AuthorRole, QStringLiteral("3 books"));
        row("id", BookModel::IdRole, QVariant::fromValue<qlonglong>(3));
        row("path", BookModel::PathRole, isTag ? QString() : QStringLiteral("/lib/Frank Herbert/Dune (6)"));
        // Roles that mean something for books alone answer with an empty string or 0.0 here, not
        // with an invalid variant, so a delegate can read them without asking what kind of row it
        // has.
        row("series", BookModel::SeriesRole, QString());
        row("series index", BookModel::SeriesIndexRole, 0.0);
        row("tags", BookModel::TagsRole, QString());
        row("timestamp", BookModel::TimestampRole, QString());
        row("is tag", BookModel::IsTagRole, isTag);
    }
}

void BookModelTest::groupRoles()
{
    QFETCH(bool, isTag);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    BookModel model;
    const QStringList paths = isTag ? QStringList() : QStringList{QStringLiteral("/lib/Frank Herbert/Dune (6)")};
    model.setGroups({QStringLiteral("Frank Herbert")}, {QStringLiteral("3 books")}, {3}, paths, isTag);
    QCOMPARE(model.data(model.index(0), role), expected);

    // The rows a load makes beforehand from the records read the same.
    BookModel made;
    const QString name = QStringLiteral("Frank Herbert"), subtitle = QStringLiteral("3 books");
    // tagRows and groupRows turn records into finished rows and setRows installs them. Both ways
    // of filling the model must agree on each role, so a change to setGroups has to be made in
    // these builders too.
    made.setRows(isTag ? BookModel::tagRows({TagRow{3, name, subtitle}})
                       : BookModel::groupRows({GroupRow{3, name, subtitle, paths.value(0)}}));
    QCOMPARE(made.data(made.index(0), role), expected);
}

void BookModelTest::outOfRange()
{
    BookModel model;
    model.setBooks({book(4, QStringLiteral("The Return of the King"), QStringLiteral("/b"))});

    QVERIFY(!model.data(QModelIndex(), BookModel::TitleRole).isValid());
    // The model has one row, so row 1 is just past the end.
    QVERIFY(!model.data(model.index(1), BookModel::TitleRole).isValid());
    QCOMPARE(model.rowCount(model.index(0)), 0); // a list: no children

    // Before the first row, just past the last, and far past it. All three give id -1 and an
    // otherwise blank record, so callers can use -1 to mean "no row".
    for (int row : {-1, 1, 100}) {
        QCOMPARE(model.idAt(row), -1);
        QCOMPARE(model.bookAt(row).id, -1);
        QVERIFY(model.bookAt(row).title.isEmpty());
    }
    QCOMPARE(model.idAt(0), 4);
}

void BookModelTest::bookAtCopiesTheRow()
{
    // Each field gets a value that differs from its default, so one that is not copied shows up.
    // The index 3.5 would also reveal a cut to a whole number.
    BookRecord b = book(9, QStringLiteral("Good Omens"), QStringLiteral("/lib/Terry Pratchett/Good Omens (9)"));
    b.series = QStringLiteral("S");
    b.seriesIndex = 3.5;
    b.tags = QStringLiteral("Fantasy, Humour");
    b.timestamp = QStringLiteral("2024-01-01");
    b.coverHash = QStringLiteral("hash");
    b.hasCover = true;
    b.authorSort = QStringLiteral("Pratchett, Terry");

    BookModel model;
    model.setBooks({b});
    const BookRecord back = model.bookAt(0);
    QCOMPARE(back.id, b.id);
    QCOMPARE(back.title, b.title);
    QCOMPARE(back.author, b.author);
    QCOMPARE(back.path, b.path);
    QCOMPARE(back.series, b.series);
    QCOMPARE(back.seriesIndex, b.seriesIndex);
    QCOMPARE(back.tags, b.tags);
    QCOMPARE(back.timestamp, b.timestamp);
    // The model does not keep these.
    QVERIFY(back.coverHash.isEmpty());
    QVERIFY(!back.hasCover);
    QVERIFY(back.authorSort.isEmpty());
}

// The names alone decide the number of rows. With three names, one subtitle, two ids and no paths,
// the gaps are filled with an empty subtitle, id -1 and an empty path.
void BookModelTest::setGroupsWithShortLists()
{
    BookModel model;
    model.setGroups({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                    {QStringLiteral("1 books")}, {42, 7}, {}, false);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.idAt(0), 42);
    QCOMPARE(model.idAt(1), 7);
    // The id list ends at row 1, so row 2 gets -1 and not 0, which could be taken for an id.
    QCOMPARE(model.idAt(2), -1);
    QCOMPARE(model.data(model.index(0), BookModel::AuthorRole).toString(), QStringLiteral("1 books"));
    QVERIFY(model.data(model.index(1), BookModel::AuthorRole).toString().isEmpty());
    for (int row = 0; row < 3; ++row)
        QVERIFY(model.data(model.index(row), BookModel::PathRole).toString().isEmpty());
    QCOMPARE(model.data(model.index(2), BookModel::TitleRole).toString(), QStringLiteral("C"));
}

void BookModelTest::coverNeededOnEveryMiss()
{
    BookModel model;
    model.setBooks({book(1, QStringLiteral("A"), QStringLiteral("/lib/a")),
                    book(2, QStringLiteral("B"), QStringLiteral("/lib/b")),
                    book(3, QStringLiteral("No location"), QString())});
    // Created after setBooks, so it counts the requests made by the reads below.
    QSignalSpy spy(&model, &BookModel::coverNeeded);

    // Each miss asks once; a second ask before the cover arrives asks again.
    QVERIFY(!model.data(model.index(0), BookModel::CoverRole).isValid());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/lib/a"));
    QVERIFY(!model.data(model.index(0), BookModel::CoverRole).isValid());
    QVERIFY(!model.data(model.index(1), Qt::DecorationRole).isValid());
    // One request from before plus two new ones: the tile role on row 0 again and the list role on
    // row 1. The model keeps no note of what it has already asked for, so whoever answers must
    // expect duplicates.
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("/lib/a"));
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("/lib/b"));

    // Other roles never ask, and a row without a location cannot.
    model.data(model.index(0), BookModel::TitleRole);
    model.data(model.index(0), BookModel::PathRole);
    // This row's path is empty, and without a path there is no key to ask for.
    QVERIFY(!model.data(model.index(2), BookModel::CoverRole).isValid());
    QVERIFY(!model.data(model.index(2), Qt::DecorationRole).isValid());
    QCOMPARE(spy.size(), 3);

    // Tag rows have no location either.
    model.setGroups({QStringLiteral("Fantasy")}, {QStringLiteral("5 books")}, {1}, {}, true);
    model.data(model.index(0), BookModel::CoverRole);
    model.data(model.index(0), Qt::DecorationRole);
    QCOMPARE(spy.size(), 3);

    // Once the cover is there, no more asking.
    model.setBooks({book(1, QStringLiteral("A"), QStringLiteral("/lib/a"))});
    model.applyCovers({{QStringLiteral("/lib/a"), solid(20, 30, Qt::red)}});
    // Starts the count again from zero, so the two hits below must add nothing.
    spy.clear();
    QVERIFY(!pixmapAt(model, 0, BookModel::CoverRole).isNull());
    QVERIFY(!pixmapAt(model, 0, Qt::DecorationRole).isNull());
    QCOMPARE(spy.size(), 0);
}

void BookModelTest::applyCoversFillsMatchingRows()
{
    // Two author groups sharing their first book, and one other.
    BookModel model;
    model.setGroups({QStringLiteral("Neil Gaiman"), QStringLiteral("Frank Herbert"), QStringLiteral("Terry Pratchett")},
                    {QStringLiteral("1 books"), QStringLiteral("3 books"), QStringLiteral("1 books")}, {5, 3, 4},
                    {QStringLiteral("/lib/Good Omens (9)"), QStringLiteral("/lib/Dune (6)"),
                     QStringLiteral("/lib/Good Omens (9)")},
                    false);
    // Both spies start after setGroups, so they record the effect of applyCovers and of the reads
    // alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy needed(&model, &BookModel::coverNeeded);

    model.applyCovers({{QStringLiteral("/lib/Good Omens (9)"), solid(187, 240, Qt::green)},
                       {QStringLiteral("/lib/not shown"), solid(10, 10, Qt::blue)}});

    // One signal for the whole batch, running from the first matching row to the last. Here that
    // is rows 0 to 2, so row 1 lies inside the range although it got no cover. The key that
    // matches no row adds no signal.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model.index(0));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model.index(2));
    const QList<int> roles = changed.at(0).at(2).value<QList<int>>();
    QVERIFY(roles.contains(BookModel::CoverRole));
    QVERIFY(roles.contains(Qt::DecorationRole));

    for (int row : {0, 2}) {
        const QPixmap tile = pixmapAt(model, row, BookModel::CoverRole);
        QCOMPARE(tile.size(), QSize(187, 240)); // as it arrived
        QCOMPARE(tile.toImage().pixelColor(5, 5), QColor(Qt::green));
        const QPixmap list = pixmapAt(model, row, Qt::DecorationRole);
        // The list pixmap is scaled to a height of 180 with its proportions kept: 187 * 180 / 240
        // = 140.25, so a width of 140 or 141 passes.
        QCOMPARE(list.height(), 180);
        QVERIFY2(qAbs(list.width() - 187.0 * 180 / 240) <= 1, qPrintable(QString::number(list.width())));
        QCOMPARE(list.toImage().pixelColor(5, 5), QColor(Qt::green));
    }
    // Eight reads of filled rows so far and no request. Row 1 is then a miss and makes the first
    // one.
    QCOMPARE(needed.size(), 0);
    QVERIFY(!model.data(model.index(1), BookModel::CoverRole).isValid());
    QCOMPARE(needed.size(), 1);

    // A later cover for a key replaces the earlier one.
    model.applyCovers({{QStringLiteral("/lib/Good Omens (9)"), solid(50, 400, Qt::yellow)}});
    // The tile is again the new image at its own size, 50 by 400, and the list pixmap is made anew
    // from it and not left over from the green cover.
    QCOMPARE(pixmapAt(model, 0, BookModel::CoverRole).size(), QSize(50, 400));
    QCOMPARE(pixmapAt(model, 2, Qt::DecorationRole).toImage().pixelColor(1, 1), QColor(Qt::yellow));
    QCOMPARE(pixmapAt(model, 2, Qt::DecorationRole).height(), 180);
}

void BookModelTest::applyCoversEdgeBatches()
{
    BookModel empty;
    QSignalSpy emptyChanged(&empty, &QAbstractItemModel::dataChanged);
    // With no rows there is no valid index to report, so no signal may come.
    empty.applyCovers({{QStringLiteral("/a"), solid(10, 10, Qt::red)}});
    QCOMPARE(emptyChanged.size(), 0);

    BookModel model;
    model.setBooks({book(1, QStringLiteral("A"), QStringLiteral("/a")),
                    book(2, QStringLiteral("B"), QStringLiteral("/b"))});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.applyCovers({});
    QCOMPARE(changed.size(), 0);

    // Nothing usable, yet the views are still told once, over all rows.
    model.applyCovers({{QStringLiteral("/a"), QImage()}, {QString(), solid(10, 10, Qt::red)}});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model.index(0));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model.index(1));
    QSignalSpy needed(&model, &BookModel::coverNeeded);
    // The null image must not be stored as a cover: the row still counts as a miss and asks again.
    QVERIFY(!model.data(model.index(0), BookModel::CoverRole).isValid());
    QCOMPARE(needed.size(), 1);
}

void BookModelTest::refillDropsCovers()
{
    BookModel model;
    const QList<BookRecord> rows{book(1, QStringLiteral("A"), QStringLiteral("/a"))};
    model.setBooks(rows);
    model.applyCovers({{QStringLiteral("/a"), solid(10, 10, Qt::red)}});
    QVERIFY(!pixmapAt(model, 0, BookModel::CoverRole).isNull());

    // Each load starts without covers, so the views ask again.
    QSignalSpy needed(&model, &BookModel::coverNeeded);
    // The very same rows and paths, yet the cover must be gone: it does not outlive a refill.
    model.setBooks(rows);
    QVERIFY(!model.data(model.index(0), BookModel::CoverRole).isValid());
    QVERIFY(!model.data(model.index(0), Qt::DecorationRole).isValid());
    // One request for the tile role and one for the list role.
    QCOMPARE(needed.size(), 2);

    model.applyCovers({{QStringLiteral("/a"), solid(10, 10, Qt::red)}});
    // Changing from books to groups drops covers too, even when the new row has the path of the
    // old one.
    model.setGroups({QStringLiteral("A")}, {}, {}, {QStringLiteral("/a")}, false);
    QVERIFY(!model.data(model.index(0), BookModel::CoverRole).isValid());
}

// QPixmap needs a GUI application object, which QTEST_MAIN creates before it runs the slots.
QTEST_MAIN(BookModelTest)
#include "book_model_test.moc"
