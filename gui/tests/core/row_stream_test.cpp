// Rows streamed from a reply's text against the same rows read through a
// JSON document: the envelopes it leaves to the document reader, the shapes
// of "ok", values it passes over, and every list reply of the real core on a
// copy of the fixture library.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstring>

#include "core/book_rows.h"
#include "core/row_stream.h"
#include "support/fixture_library.h"

// Gives one reply text to the streaming reader and to the document reader and demands equal
// records, so the document side serves as the reference and no expected records are written out.
// The tests tell three answers apart: read is false when the envelope is refused, read without
// hasRows means "ok" held nothing to list, and both true means the record lists count.
// Hand-written texts cover the odd shapes, and replies of the real core cover the ordinary ones.
// The latter need the fixture library, which initTestCase() checks before anything else runs.
Q_DECLARE_METATYPE(RowKind)

namespace {

// Passes the length along with the pointer, so the end of the text is given by its size and not by
// a terminator.
StreamedRows stream(const QByteArray &text, RowKind kind)
{
    return streamRows(text.constData(), std::size_t(text.size()), kind);
}

// The "ok" array of an envelope, read the document way.
QJsonValue documentRows(const QByteArray &text)
{
    // A text that does not parse gives a null document, whose object is empty, so the result is an
    // undefined value and not a crash.
    return QJsonDocument::fromJson(text).object().value(QLatin1String("ok"));
}

// Both readers over one reply text: the same records, in the same order.
void compareReaders(const QByteArray &text)
{
    // All three kinds read the same text, whatever rows it holds, so keys that belong to another
    // kind are tried too. A failing QCOMPARE returns from this helper alone and the caller runs
    // on, which is why the callers put this call last.
    const QJsonValue rows = documentRows(text);
    QCOMPARE(stream(text, RowKind::Books).books, parseBooks(rows));
    QCOMPARE(stream(text, RowKind::Groups).groups, parseGroups(rows));
    QCOMPARE(stream(text, RowKind::Tags).tags, parseTags(rows));
}

// Takes over a reply of the core: the bytes are copied first and the original is then released, so
// the pointer must not be used afterwards. A null reply becomes an empty text.
QByteArray takeReply(char *reply)
{
    const QByteArray text(reply ? reply : "");
    shelvix_free_string(reply);
    return text;
}

} // namespace

class RowStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void envelopesLeftToTheDocumentReader_data();
    void envelopesLeftToTheDocumentReader();
    void shapesOfOk_data();
    void shapesOfOk();
    void rowsReadAsTheDocumentReads_data();
    void rowsReadAsTheDocumentReads();
    void repliesOfTheCore_data();
    void repliesOfTheCore();

private:
    // Lives as long as the test object, so the library is still there when repliesOfTheCore_data()
    // asks for its config.
    FixtureLibrary m_lib;
};

void RowStreamTest::initTestCase()
{
    // A failure here makes QtTest skip the other slots, so none of them runs against a library
    // that could not be set up.
    QVERIFY(m_lib.isValid());
}

void RowStreamTest::envelopesLeftToTheDocumentReader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("error reply") << QByteArray(R"({"error":"no such library"})");
    QTest::newRow("empty text") << QByteArray();
    // One whole row stands before the break. It must not come out as a partial result, which the
    // check for empty lists in the test makes sure of.
    QTest::newRow("cut short") << QByteArray(R"({"ok":[{"id":1},)");
    QTest::newRow("text after the envelope") << QByteArray(R"({"ok":[]} [])");
    QTest::newRow("not an object") << QByteArray(R"([{"ok":[]}])");
    QTest::newRow("a scalar") << QByteArray("3");
    // With two "ok" keys it is unclear whose rows count, so the streaming reader has to refuse and
    // not pick one.
    QTest::newRow("two ok keys") << QByteArray(R"({"ok":[],"ok":[{"id":1}]})");
    // The byte 0xff cannot occur in UTF-8. An ordinary literal is used because a raw one would
    // keep the escape as plain characters.
    QTest::newRow("ill-formed UTF-8") << QByteArray("{\"ok\":[{\"title\":\"\xff\"}]}");
    QTest::newRow("nested ok only") << QByteArray(R"({"data":{"ok":[{"id":1}]}})");
}

void RowStreamTest::envelopesLeftToTheDocumentReader()
{
    QFETCH(QByteArray, text);
    // Refusal depends on the envelope and not on the kind of row asked for, so each text is tried
    // with all three.
    for (const RowKind kind : {RowKind::Books, RowKind::Groups, RowKind::Tags}) {
        const StreamedRows rows = stream(text, kind);
        QVERIFY(!rows.read);
        QVERIFY(!rows.hasRows);
        QVERIFY(rows.books.isEmpty() && rows.groups.isEmpty() && rows.tags.isEmpty());
    }
}

void RowStreamTest::shapesOfOk_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("hasRows");
    QTest::addColumn<int>("count");
    QTest::newRow("empty array") << QByteArray(R"({"ok":[]})") << true << 0;
    // An object counts as having rows, yet yields none: its own "id" and "title" must not be taken
    // for a row.
    QTest::newRow("an object holds no rows") << QByteArray(R"({"ok":{"id":1,"title":"x"}})") << true << 0;
    QTest::newRow("null") << QByteArray(R"({"ok":null})") << false << 0;
    QTest::newRow("number") << QByteArray(R"({"ok":3})") << false << 0;
    QTest::newRow("text that looks like rows") << QByteArray(R"({"ok":"[{}]"})") << false << 0;
    // The "ok" keys inside "x" and "y" are passed over. Taking the first would give one row with
    // id 7; the right answer is the two rows at the top level.
    QTest::newRow("other keys around it")
        << QByteArray(R"({"x":[1,{"ok":[{"id":7}]}],"ok":[{"id":1},{"id":2}],"y":{"ok":5}})") << true << 2;
}

void RowStreamTest::shapesOfOk()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, hasRows);
    QFETCH(int, count);
    const StreamedRows rows = stream(text, RowKind::Books);
    QVERIFY(rows.read);
    QCOMPARE(rows.hasRows, hasRows);
    // The count is checked on its own because two readers that both return nothing would agree
    // with each other.
    QCOMPARE(rows.books.size(), count);
    compareReaders(text);
}

void RowStreamTest::rowsReadAsTheDocumentReads_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("containers where texts belong")
        << QByteArray(R"({"ok":[{"title":{"x":"y"},"author":["a"],"name":[],"path":{},"id":4}]})");
    QTest::newRow("containers inside tags")
        << QByteArray(R"({"ok":[{"tags":["A",["B"],{"c":"D"},"",true,"E"],"id":1}]})");
    // The nested id 99 and the id 5 belong to unread keys. A reader that does not skip whole
    // values would mix them into the row with id 2.
    QTest::newRow("unread keys holding row-like values")
        << QByteArray(R"({"ok":[{"extra":{"id":99,"tags":["Z"],"title":"no"},"more":[{"id":5}],"id":2}]})");
    QTest::newRow("escapes and characters beyond the BMP")
        << QByteArray(R"({"ok":[{"title":"Caf\u00e9 \"Noir\"\n\ud83d\ude00 \/ ノルウェイ","name":"tab\there"}]})");
    // The ids include both limits of qint64 and values beyond them, 4294967296 is 2^32 and so too
    // large for 32 bits, and 12.9e1 is the whole number 129 written with a fraction.
    QTest::newRow("numbers at the edges")
        << QByteArray(R"({"ok":[{"id":9223372036854775807},{"id":18446744073709551615},)"
                      R"({"id":-9223372036854775808},{"id":-1e300},{"series_index":0.1,"book_count":1e-7},)"
                      R"({"series_index":-0.0,"book_count":4294967296},{"id":12.9e1}]})");
    // A stream meets the keys in the order written, while a document looks them up by name. The
    // cover flag may therefore not depend on which of the two keys comes first.
    QTest::newRow("has_cover against the hash in either order")
        << QByteArray(R"({"ok":[{"has_cover":false,"cover_hash":"h"},{"cover_hash":"h","has_cover":null},)"
                      R"({"cover_hash":"h"},{"has_cover":true}]})");
    // The second value sometimes has another type than the first, as with the title "a" and then
    // 5, so the stream must treat what it has already stored just as the document does.
    QTest::newRow("a key given twice")
        << QByteArray(R"({"ok":[{"id":1,"title":"a","tags":["A"],"id":2,"title":5,"tags":"B",)"
                      R"("has_cover":true,"has_cover":"x","cover_hash":"h"}]})");
    QTest::newRow("white space everywhere")
        << QByteArray(" \n{ \"ok\" :\t[ { \"id\" : 3 , \"tags\" : [ \"A\" , \"B\" ] } ] }\r\n ");
}

void RowStreamTest::rowsReadAsTheDocumentReads()
{
    QFETCH(QByteArray, text);
    QVERIFY(stream(text, RowKind::Books).read);
    compareReaders(text);
}

void RowStreamTest::repliesOfTheCore_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<RowKind>("kind");
    const QByteArray lib = m_lib.config();
    // Points into lib, which must stay alive and unchanged until the last call below.
    const char *src = lib.constData();
    QTest::newRow("books by title") << takeReply(shelvix_list_books(src, "", false, false, false))
                                    << RowKind::Books;
    QTest::newRow("books newest first") << takeReply(shelvix_list_books(src, "", true, false, true))
                                        << RowKind::Books;
    QTest::newRow("authors") << takeReply(shelvix_browse(src, "authors", false, false)) << RowKind::Groups;
    QTest::newRow("series") << takeReply(shelvix_browse(src, "series", false, true)) << RowKind::Groups;
    QTest::newRow("tags") << takeReply(shelvix_browse(src, "tags", false, false)) << RowKind::Tags;
    QTest::newRow("an author's books") << takeReply(shelvix_browse(src, "author_books:1", false, false))
                                       << RowKind::Books;
    QTest::newRow("a series' books") << takeReply(shelvix_browse(src, "series_books:1", false, false))
                                     << RowKind::Books;
    QTest::newRow("search") << takeReply(shelvix_search(src, R"({"query":"e"})")) << RowKind::Books;
    QTest::newRow("a tag's books") << takeReply(shelvix_search(src, R"({"tag":"Fantasy"})"))
                                   << RowKind::Books;
}

void RowStreamTest::repliesOfTheCore()
{
    QFETCH(QByteArray, text);
    QFETCH(RowKind, kind);
    const QJsonValue rows = documentRows(text);
    // Two empty lists would compare as equal and prove nothing, so the reply must hold rows. An
    // error reply stops here too, with its first 200 bytes shown.
    QVERIFY2(!rows.toArray().isEmpty(), text.left(200).constData());
    const StreamedRows streamed = stream(text, kind);
    QVERIFY(streamed.read && streamed.hasRows);
    switch (kind) {
    case RowKind::Books:
        QCOMPARE(streamed.books, parseBooks(rows));
        break;
    case RowKind::Groups:
        QCOMPARE(streamed.groups, parseGroups(rows));
        break;
    case RowKind::Tags:
        QCOMPARE(streamed.tags, parseTags(rows));
        break;
    }
}

QTEST_GUILESS_MAIN(RowStreamTest)
#include "row_stream_test.moc"
