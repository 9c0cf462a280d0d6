/*
 * Checks how the core's JSON replies turn into book, group, tag and detail records. Some slots
 * call the core on a fixture library, unwrap the reply, parse it and pick out rows by id or name.
 * The edge slots feed in handwritten JSON, and for books, groups and tags they send the same text
 * through streamRows() as well, because the parsed and the streamed path must give equal rows.
 * Details have no streamed form here and are just parsed.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

#include "core/book_rows.h"
#include "core/row_stream.h"
#include "support/fixture_library.h"

namespace {

// Text that fails to parse gives an empty object, so a typo in a test row shows up as a record of
// defaults and not as a parse error.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The rows a list reply with these elements gives when streamed.
StreamedRows streamed(const QByteArray &elements, RowKind kind)
{
    // The elements are pasted in as raw JSON, separated by commas, inside the "ok" envelope of a
    // reply. One object gives one row, and {"id":5},7 gives two.
    const QByteArray reply = "{\"ok\":[" + elements + "]}";
    return streamRows(reply.constData(), std::size_t(reply.size()), kind);
}

// Lets a data row name the field it tests as text, so one test function serves fields of different
// types.
QVariant bookField(const BookRecord &r, const QString &field)
{
    // Static, so the table is built once and not for each data row.
    static const QHash<QString, std::function<QVariant(const BookRecord &)>> fields{
        {"id", [](const BookRecord &b) { return QVariant::fromValue<qint64>(b.id); }},
        {"title", [](const BookRecord &b) { return QVariant(b.title); }},
        {"author", [](const BookRecord &b) { return QVariant(b.author); }},
        {"path", [](const BookRecord &b) { return QVariant(b.path); }},
        {"coverHash", [](const BookRecord &b) { return QVariant(b.coverHash); }},
        {"hasCover", [](const BookRecord &b) { return QVariant(b.hasCover); }},
        {"authorSort", [](const BookRecord &b) { return QVariant(b.authorSort); }},
        {"timestamp", [](const BookRecord &b) { return QVariant(b.timestamp); }},
        {"series", [](const BookRecord &b) { return QVariant(b.series); }},
        {"seriesIndex", [](const BookRecord &b) { return QVariant(b.seriesIndex); }},
        {"tags", [](const BookRecord &b) { return QVariant(b.tags); }},
    };
    // An unknown name yields an empty function, and calling that throws. A new field therefore
    // needs an entry in the table before a row can name it.
    return fields.value(field)(r);
}

// The result points into the list, so the list must stay alive and unchanged while it is used;
// callers keep it in a named variable for that reason. A missing id gives nullptr, which they test
// before reading on.
const BookRecord *findBook(const QList<BookRecord> &books, qint64 id)
{
    for (const BookRecord &b : books)
        if (b.id == id)
            return &b;
    return nullptr;
}

// Works for any row type with a name member, here groups and tags. The pointer has the same
// lifetime rule as in findBook(), and of several equal names the first is returned.
template <typename Row>
const Row *findNamed(const QList<Row> &rows, const QString &name)
{
    for (const Row &r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

} // namespace

class BookRowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void booksListFromCore();
    void searchAndDrillRowsFromCore();
    void groupsFromCore();
    void tagsFromCore();
    void detailFromCore();

    void bookRecordEdges_data();
    void bookRecordEdges();
    void groupAndTagEdges_data();
    void groupAndTagEdges();
    void detailEdges();
    void payloadShapes();
    void detailItemMetaType();

private:
    // Unwraps a core reply to its data, logging an error if there is one.
    QJsonValue call(char *reply);

    // One library serves all the core slots. Their expected counts (14 books, 9 authors, 2 series,
    // 9 tags) come from its content, so adding a book there means updating them.
    FixtureLibrary m_lib;
};

QJsonValue BookRowsTest::call(char *reply)
{
    QString error;
    const QJsonValue data = FixtureLibrary::unwrap(reply, &error);
    // A failed call is logged but does not end the test here. The caller's next comparison is
    // expected to fail on the data, and the log then tells why.
    if (!error.isEmpty())
        qWarning("core call failed: %s", qPrintable(error));
    return data;
}

// When this fails, QtTest skips the other slots, so a library that could not be set up gives one
// clear failure instead of many.
void BookRowsTest::initTestCase()
{
    QVERIFY(m_lib.isValid());
}

void BookRowsTest::booksListFromCore()
{
    const QJsonValue rows = call(shelvix_list_books(m_lib.config().constData(), nullptr, false, false, false));
    const QList<BookRecord> books = parseBooks(rows);
    QCOMPARE(books.size(), 14);

    // Array order is kept.
    const QJsonArray array = rows.toArray();
    // Compares with the raw array by position. The lookups by id below would not notice if the
    // parser had reordered the rows.
    for (int i = 0; i < books.size(); ++i)
        QCOMPARE(books.at(i).id, array.at(i).toObject().value("id").toInteger());

    const BookRecord *hobbit = findBook(books, 1);
    QVERIFY(hobbit);
    QCOMPARE(hobbit->title, QStringLiteral("The Hobbit"));
    // The books list gives the author in sort form. Search rows and details give the display form,
    // "J. R. R. Tolkien".
    QCOMPARE(hobbit->author, QStringLiteral("Tolkien, J. R. R."));
    // The record's path is absolute: the library folder, then author folder and title folder with
    // the id in brackets.
    QCOMPARE(hobbit->path, m_lib.dir() + "/J. R. R. Tolkien/The Hobbit (1)");
    QCOMPARE(hobbit->tags, QStringLiteral("Fantasy, Classic"));
    QVERIFY(hobbit->hasCover);
    QVERIFY(hobbit->coverHash.isEmpty()); // null in the books list
    QVERIFY(hobbit->series.isEmpty());    // null series
    QVERIFY(!hobbit->timestamp.isEmpty());

    const BookRecord *interlude = findBook(books, 8);
    QVERIFY(interlude);
    QCOMPARE(interlude->series, QStringLiteral("Dune"));
    // A fractional position; read as an integer it would come out as 1.
    QCOMPARE(interlude->seriesIndex, 1.5);
    QCOMPARE(interlude->tags, QStringLiteral("Science Fiction"));

    const BookRecord *norwegian = findBook(books, 11);
    QVERIFY(norwegian);
    // Shows that text outside Latin-1 gets through the C string and the JSON unharmed.
    QCOMPARE(norwegian->title, QStringLiteral("ノルウェイの森"));

    // The books list carries has_cover, which wins over the (null) hash.
    const BookRecord *noCover = findBook(books, 12);
    QVERIFY(noCover);
    QVERIFY(!noCover->hasCover);
    QVERIFY(noCover->tags.isEmpty()); // []
}

void BookRowsTest::searchAndDrillRowsFromCore()
{
    const QList<BookRecord> found =
        parseBooks(call(shelvix_search(m_lib.config().constData(), R"({"query":"Dune"})")));
    QCOMPARE(found.size(), 3);
    for (const BookRecord &b : found) {
        // Unlike the books list, search rows carry the display name here and the sort form in a
        // field of its own.
        QCOMPARE(b.author, QStringLiteral("Frank Herbert"));
        QCOMPARE(b.authorSort, QStringLiteral("Herbert, Frank"));
        QCOMPARE(b.series, QStringLiteral("Dune"));
        // No has_cover and an empty hash: taken as no cover.
        QVERIFY(!b.hasCover);
        QVERIFY(b.path.startsWith(m_lib.dir() + "/Frank Herbert/"));
    }

    // The group's id from the authors list drives the drill-down.
    const QList<GroupRow> authors =
        parseGroups(call(shelvix_browse(m_lib.config().constData(), "authors", false, false)));
    // Looked up by name, so the test needn't know which id the library gave this author.
    const GroupRow *anne = findNamed(authors, QStringLiteral("Anne Nobody"));
    QVERIFY(anne);
    // The id is appended to the mode, so an id of 7 asks for "author_books:7". The named variable
    // keeps the bytes alive during the call below.
    const QByteArray mode = "author_books:" + QByteArray::number(anne->id);
    const QList<BookRecord> drilled =
        parseBooks(call(shelvix_browse(m_lib.config().constData(), mode.constData(), false, false)));
    QCOMPARE(drilled.size(), 2);
    const BookRecord *plain = findBook(drilled, 13);
    QVERIFY(plain);
    QCOMPARE(plain->title, QStringLiteral("Plain Text Only"));
    QCOMPARE(plain->tags, QStringLiteral("Reference"));
    QCOMPARE(plain->authorSort, QStringLiteral("Nobody, Anne"));
    QVERIFY(!plain->hasCover);
}

void BookRowsTest::groupsFromCore()
{
    const QList<GroupRow> authors =
        parseGroups(call(shelvix_browse(m_lib.config().constData(), "authors", false, false)));
    QCOMPARE(authors.size(), 9);
    const GroupRow *herbert = findNamed(authors, QStringLiteral("Frank Herbert"));
    QVERIFY(herbert);
    QVERIFY(herbert->id > 0);
    // The parser makes this text from the row's book count, so 3 becomes "3 books".
    QCOMPARE(herbert->subtitle, QStringLiteral("3 books"));
    QCOMPARE(herbert->firstBookPath, m_lib.dir() + "/Frank Herbert/Dune (6)");
    const GroupRow *tolkien = findNamed(authors, QStringLiteral("J. R. R. Tolkien"));
    QVERIFY(tolkien);
    QCOMPARE(tolkien->subtitle, QStringLiteral("4 books"));
    const GroupRow *gaiman = findNamed(authors, QStringLiteral("Neil Gaiman"));
    QVERIFY(gaiman);
    // The word after the number is fixed, so a single book also reads "books".
    QCOMPARE(gaiman->subtitle, QStringLiteral("1 books"));

    const QList<GroupRow> series =
        parseGroups(call(shelvix_browse(m_lib.config().constData(), "series", false, false)));
    QCOMPARE(series.size(), 2);
    const GroupRow *lotr = findNamed(series, QStringLiteral("The Lord of the Rings"));
    QVERIFY(lotr);
    QCOMPARE(lotr->subtitle, QStringLiteral("3 books"));
    // The path belongs to the first volume, which is what a group row can use to stand for the
    // whole series.
    QCOMPARE(lotr->firstBookPath, m_lib.dir() + "/J. R. R. Tolkien/The Fellowship of the Ring (2)");
}

void BookRowsTest::tagsFromCore()
{
    const QList<TagRow> tags =
        parseTags(call(shelvix_browse(m_lib.config().constData(), "tags", false, false)));
    QCOMPARE(tags.size(), 9);
    const TagRow *fantasy = findNamed(tags, QStringLiteral("Fantasy"));
    QVERIFY(fantasy);
    // Ids from the core are positive; -1 is what a row without a usable id gets.
    QVERIFY(fantasy->id > 0);
    QCOMPARE(fantasy->subtitle, QStringLiteral("5 books"));
    const TagRow *scifi = findNamed(tags, QStringLiteral("Science Fiction"));
    QVERIFY(scifi);
    QCOMPARE(scifi->subtitle, QStringLiteral("3 books"));
}

void BookRowsTest::detailFromCore()
{
    // A detail reply holds one object, not an array. Had the call failed, toObject() would give an
    // empty object and the id below would be -1 instead of 1.
    const DetailItem hobbit =
        DetailItem::fromJson(call(shelvix_book_detail(m_lib.config().constData(), 1)).toObject());
    QCOMPARE(hobbit.id, 1);
    QCOMPARE(hobbit.title, QStringLiteral("The Hobbit"));
    // The display form of the name, where the books list has the sort form for the same book.
    QCOMPARE(hobbit.author, QStringLiteral("J. R. R. Tolkien"));
    QVERIFY(hobbit.series.isEmpty());
    QCOMPARE(hobbit.tags, QStringLiteral("Fantasy, Classic"));
    QCOMPARE(hobbit.publisher, QStringLiteral("Allen & Unwin"));
    QVERIFY(!hobbit.isbn.isEmpty());
    // Just a fragment is checked, so the rest of the description may change in the fixture.
    QVERIFY(hobbit.comments.contains(QLatin1String("hobbit")));

    const DetailItem interlude =
        DetailItem::fromJson(call(shelvix_book_detail(m_lib.config().constData(), 8)).toObject());
    QCOMPARE(interlude.title, QStringLiteral("Dune: Interlude"));
    QCOMPARE(interlude.series, QStringLiteral("Dune"));
    QCOMPARE(interlude.seriesIndex, 1.5);
    QVERIFY(interlude.publisher.isEmpty()); // null
}

void BookRowsTest::bookRecordEdges_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    // The expected value is a QVariant so that flags, texts, numbers and ids fit in one table.
    const auto row = [](const char *name, const char *json, const char *field, QVariant expected) {
        QTest::newRow(name) << QByteArray(json) << QString::fromLatin1(field) << expected;
    };
    // A null QString equals an empty one, so this matches a field that is either.
    const QVariant noText = QString();
    // Held as qint64, the type that bookField() returns for the id.
    const QVariant minusOne = QVariant::fromValue<qint64>(-1);

    // A boolean has_cover decides by itself. In any other case the book has a cover exactly when
    // cover_hash is a non-empty text.
    row("has_cover false beats a hash", R"({"has_cover":false,"cover_hash":"abc"})", "hasCover", false);
    row("has_cover true without a hash", R"({"has_cover":true,"cover_hash":null})", "hasCover", true);
    row("no has_cover, empty hash", R"({"cover_hash":""})", "hasCover", false);
    row("no has_cover, hash", R"({"cover_hash":"abc"})", "hasCover", true);
    row("no has_cover, no hash", R"({})", "hasCover", false);
    // The text "no" is not a boolean and is passed over, so the hash "abc" decides and the result
    // is true.
    row("has_cover not a bool, hash", R"({"has_cover":"no","cover_hash":"abc"})", "hasCover", true);
    // The number 1 is not taken as true either, and with no hash left to ask the answer is false.
    row("has_cover number, no hash", R"({"has_cover":1})", "hasCover", false);

    // Empty names are dropped before joining; otherwise this would read "Fantasy, , Classic".
    row("tags array skips empties", R"({"tags":["Fantasy","","Classic"]})", "tags",
        QStringLiteral("Fantasy, Classic"));
    row("tags array skips non-texts", R"({"tags":[1,"Humour",null]})", "tags", QStringLiteral("Humour"));
    // A text is taken over as it stands, without being split and joined again.
    row("tags string unchanged", R"({"tags":"A, B"})", "tags", QStringLiteral("A, B"));
    row("tags null", R"({"tags":null})", "tags", noText);
    row("tags missing", R"({})", "tags", noText);
    row("tags empty array", R"({"tags":[]})", "tags", noText);
    row("tags number", R"({"tags":5})", "tags", noText);

    row("series null", R"({"series":null})", "series", noText);
    row("series_index null", R"({"series_index":null})", "seriesIndex", 0.0);
    row("series_index missing", R"({})", "seriesIndex", 0.0);
    // Numbers written as text are not converted, here or for the id below.
    row("series_index text", R"({"series_index":"2"})", "seriesIndex", 0.0);
    row("series_index fraction", R"({"series_index":2.5})", "seriesIndex", 2.5);

    row("id missing", R"({"title":"x"})", "id", minusOne);
    row("id null", R"({"id":null})", "id", minusOne);
    row("id text", R"({"id":"5"})", "id", minusOne);
    row("id truncated", R"({"id":12.9})", "id", QVariant::fromValue<qint64>(12));
    // Cutting the fraction off gives -3, where rounding down would give -4.
    row("id negative truncated toward zero", R"({"id":-3.7})", "id", QVariant::fromValue<qint64>(-3));
    // The largest qint64 is about 9.2e18. Converting 1e30 directly is undefined behaviour in C++,
    // so the value has to be limited before the cast.
    row("id beyond 64 bits saturates", R"({"id":1e30})", "id",
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()));

    row("title not a text", R"({"title":5})", "title", noText);
    row("author", R"({"author":"Hugo, Victor"})", "author", QStringLiteral("Hugo, Victor"));
    // The path ends in a bracket followed by a quote, which would close a plain raw string early;
    // the j delimiter prevents that.
    row("path", R"j({"path":"smb://nas/media/A/B (3)"})j", "path", QStringLiteral("smb://nas/media/A/B (3)"));
    row("author_sort", R"({"author_sort":"Zebra, Zed"})", "authorSort", QStringLiteral("Zebra, Zed"));
    row("timestamp", R"({"timestamp":"2024-01-02 03:04:05+00:00"})", "timestamp",
        QStringLiteral("2024-01-02 03:04:05+00:00"));
    row("cover_hash", R"({"cover_hash":"abc"})", "coverHash", QStringLiteral("abc"));
}

// Runs each row through fromJson() and then through the streaming reader, against the same
// expected value.
void BookRowsTest::bookRecordEdges()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    QCOMPARE(bookField(BookRecord::fromJson(object(json)), field), expected);

    // Streamed from a reply, the row reads the same.
    const StreamedRows rows = streamed(json, RowKind::Books);
    QVERIFY(rows.read);
    // Tested before at(0), which must not be called on an empty list.
    QCOMPARE(rows.books.size(), 1);
    QCOMPARE(bookField(rows.books.at(0), field), expected);
}

// The same rows serve groups and tags. The firstBookPath column applies to groups alone.
void BookRowsTest::groupAndTagEdges_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("firstBookPath");

    QTest::newRow("one book, no singular")
        << QByteArray(R"({"book_count":1,"id":4,"name":"Terry Pratchett","first_book_path":"/l/a"})")
        << qint64(4) << "Terry Pratchett" << "1 books" << "/l/a";
    QTest::newRow("count missing") << QByteArray(R"({"id":2,"name":"Dune"})") << qint64(2) << "Dune"
                                   << "0 books" << "";
    // The number is written without regard to locale, so 1234567 doesn't become 1,234,567. With no
    // id in the row, the id falls back to -1.
    QTest::newRow("no grouping separators") << QByteArray(R"({"book_count":1234567})") << qint64(-1)
                                            << "" << "1234567 books" << "";
    // The count is cut like an id: 2.9 gives 2, not 3.
    QTest::newRow("count truncated") << QByteArray(R"({"book_count":2.9})") << qint64(-1) << ""
                                     << "2 books" << "";
    QTest::newRow("null first book") << QByteArray(R"({"first_book_path":null,"name":"X"})")
                                     << qint64(-1) << "X" << "0 books" << "";
    // The author of a series row and the sort of an author row are not read.
    QTest::newRow("extra keys ignored")
        << QByteArray(R"({"author":"Herbert, Frank","sort":"s","id":7,"name":"N","book_count":3})")
        << qint64(7) << "N" << "3 books" << "";
}

void BookRowsTest::groupAndTagEdges()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, id);
    QFETCH(QString, name);
    QFETCH(QString, subtitle);
    QFETCH(QString, firstBookPath);

    const GroupRow group = GroupRow::fromJson(object(json));
    QCOMPARE(group.id, id);
    QCOMPARE(group.name, name);
    QCOMPARE(group.subtitle, subtitle);
    QCOMPARE(group.firstBookPath, firstBookPath);

    const TagRow tag = TagRow::fromJson(object(json));
    QCOMPARE(tag.id, id);
    QCOMPARE(tag.name, name);
    QCOMPARE(tag.subtitle, subtitle);

    // Streamed from a reply, the rows read the same.
    const StreamedRows groups = streamed(json, RowKind::Groups);
    // Comparing whole lists also checks that exactly one row came out.
    QCOMPARE(groups.groups, QList<GroupRow>{group});
    const StreamedRows tags = streamed(json, RowKind::Tags);
    QCOMPARE(tags.tags, QList<TagRow>{tag});
}

void BookRowsTest::detailEdges()
{
    // A default-made item has the id -1, so it can't be mistaken for a real book; zero would be
    // less clear.
    const DetailItem none;
    QCOMPARE(none.id, -1);
    QVERIFY(none.title.isEmpty() && none.author.isEmpty() && none.series.isEmpty()
            && none.comments.isEmpty() && none.tags.isEmpty() && none.publisher.isEmpty()
            && none.isbn.isEmpty());
    QCOMPARE(none.seriesIndex, 0.0);

    // Parsing an empty object has to end in the same defaults as constructing an item.
    const DetailItem empty = DetailItem::fromJson({});
    QCOMPARE(empty.id, -1);
    QVERIFY(empty.title.isEmpty());

    // Details carry the tags as one text; an array is not joined here.
    QVERIFY(DetailItem::fromJson(object(R"({"tags":["A","B"]})")).tags.isEmpty());
    // JSON nulls read like missing keys: texts stay empty and the index stays 0, while the valid
    // id is still taken.
    const DetailItem nulls = DetailItem::fromJson(object(
        R"({"id":3,"series":null,"series_index":null,"comments":null,"isbn":null,"publisher":null})"));
    QCOMPARE(nulls.id, 3);
    QVERIFY(nulls.series.isEmpty() && nulls.comments.isEmpty() && nulls.isbn.isEmpty()
            && nulls.publisher.isEmpty());
    QCOMPARE(nulls.seriesIndex, 0.0);
}

void BookRowsTest::payloadShapes()
{
    // A lone object is not treated as a list of one, and the text "[]" is not parsed as JSON; each
    // of these gives no rows.
    for (const QJsonValue &notArray : {QJsonValue(QJsonObject{{"id", 1}}), QJsonValue(QJsonValue::Null),
                                       QJsonValue(3), QJsonValue(QStringLiteral("[]"))}) {
        QVERIFY(parseBooks(notArray).isEmpty());
        QVERIFY(parseGroups(notArray).isEmpty());
        QVERIFY(parseTags(notArray).isEmpty());
    }

    // Nothing is skipped: a stray element becomes a record of defaults in place.
    const QJsonArray mixed{QJsonObject{{"id", 5}, {"name", "A"}}, 7, QJsonObject{{"id", 9}}};
    const QList<BookRecord> books = parseBooks(mixed);
    QCOMPARE(books.size(), 3);
    QCOMPARE(books.at(0).id, 5);
    QCOMPARE(books.at(1).id, -1);
    QCOMPARE(books.at(2).id, 9);
    const QList<GroupRow> groups = parseGroups(mixed);
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups.at(0).name, QStringLiteral("A"));
    QCOMPARE(groups.at(1).id, -1);
    // The subtitle is made for a stray element too, from a count of 0, so it is not left empty.
    QCOMPARE(groups.at(1).subtitle, QStringLiteral("0 books"));
    const QList<TagRow> tags = parseTags(mixed);
    QCOMPARE(tags.size(), 3);
    QCOMPARE(tags.at(1).id, -1);
    QCOMPARE(tags.at(2).id, 9);

    // Streamed, stray elements (scalars, arrays) likewise keep their place.
    const QByteArray strays = R"({"id":5,"name":"A"},7,[{"id":8}],null,{"id":9})";
    // The same text, parsed as a whole, is the reference for the streamed rows, so no expected
    // values are written out by hand.
    const QJsonArray strayArray = QJsonDocument::fromJson("[" + strays + "]").array();
    QCOMPARE(streamed(strays, RowKind::Books).books, parseBooks(strayArray));
    QCOMPARE(streamed(strays, RowKind::Groups).groups, parseGroups(strayArray));
    QCOMPARE(streamed(strays, RowKind::Tags).tags, parseTags(strayArray));
}

void BookRowsTest::detailItemMetaType()
{
    // A lookup by name finds only types that have been registered, so this fails if the
    // registration is lost.
    const QMetaType type = QMetaType::fromName("DetailItem");
    QVERIFY(type.isValid());
    QCOMPARE(type, QMetaType::fromType<DetailItem>());

    // Queued signals copy the value through the meta-type.
    DetailItem item;
    item.id = 8;
    item.title = QStringLiteral("Dune: Interlude");
    item.seriesIndex = 1.5;
    // create() copies the item to the heap through the meta-type, and the result must go back
    // through destroy() of the same type.
    void *copy = type.create(&item);
    const DetailItem *back = static_cast<const DetailItem *>(copy);
    QCOMPARE(back->id, 8);
    QCOMPARE(back->title, item.title);
    QCOMPARE(back->seriesIndex, 1.5);
    type.destroy(copy);

    // Without a source the type is default-constructed, so the id must be -1 and not a zeroed 0.
    void *fresh = type.create();
    QCOMPARE(static_cast<const DetailItem *>(fresh)->id, -1);
    type.destroy(fresh);
}

// The generated main() runs the private slots in the order of their declaration, after
// initTestCase().
QTEST_MAIN(BookRowsTest)
#include "book_rows_test.moc"
