/*
 * Feeds hand-built replies through parseEnvelope and takeCoreBytes, then repeats the calls on
 * replies from the real core. The table-driven tests allocate each reply with the C allocator and
 * pass in a counting release function, which records the pointer in globals and frees it. Those
 * globals are shared, so each run resets them before the call and checks them after it. The last
 * test leaves the release function out and takes its replies from shelvix_ entries on a fixture
 * library.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtTest>

#include <cstdlib>
#include <cstring>

#include "core/envelope.h"
#include "support/fixture_library.h"

namespace {

// Counts the releases of the seam and frees like the core would.
int g_stringReleases = 0;
// Kept for its address alone: once the release has run it points at freed memory, so it may be
// compared but not read.
char *g_releasedString = nullptr;
void countingStringRelease(char *s)
{
    ++g_stringReleases;
    g_releasedString = s;
    std::free(s);
}

int g_bytesReleases = 0;
// Holds the whole struct, because the test checks that the length comes back to the release
// function along with the pointer.
ShelvixBytes g_releasedBytes{nullptr, 0};
void countingBytesRelease(ShelvixBytes buf)
{
    ++g_bytesReleases;
    g_releasedBytes = buf;
    std::free(buf.ptr);
}

// Runs Qt's parser over the same bytes to get the message, so the expected text follows the
// wording of the Qt in use instead of a fixed copy.
QString qtParseError(const QByteArray &text)
{
    QJsonParseError err;
    QJsonDocument::fromJson(text, &err);
    return err.errorString();
}

// These two markers match no expected value in the table, so finding one after a call proves that
// the output was not written.
const QJsonValue kUntouchedData(QStringLiteral("untouched data"));
const QString kUntouchedError(QStringLiteral("untouched error"));

} // namespace

class CoreCallsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseEnvelope_data();
    void parseEnvelope();
    void takeCoreBytes_data();
    void takeCoreBytes();
    void realBoundaryReplies();
};

void CoreCallsTest::parseEnvelope_data()
{
    // A separate flag is needed because constData() of a null QByteArray still points at an empty
    // string, so the reply column alone cannot express a null pointer.
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<QString>("error");

    const QJsonObject version{{QStringLiteral("version"), QStringLiteral("0.1.0")}};
    const QJsonArray rows{1, 2};

    QTest::newRow("ok object") << false << QByteArray(R"({"ok":{"version":"0.1.0"}})")
                               << true << QJsonValue(version) << QString();
    QTest::newRow("ok array") << false << QByteArray(R"({"ok":[1,2]})") << true << QJsonValue(rows)
                              << QString();
    QTest::newRow("ok number") << false << QByteArray(R"({"ok":42})") << true << QJsonValue(42)
                               << QString();
    QTest::newRow("ok string") << false << QByteArray(R"({"ok":"x"})") << true
                               << QJsonValue(QStringLiteral("x")) << QString();
    QTest::newRow("ok null") << false << QByteArray(R"({"ok":null})") << true
                             << QJsonValue(QJsonValue::Null) << QString();
    QTest::newRow("ok false") << false << QByteArray(R"({"ok":false})") << true << QJsonValue(false)
                              << QString();
    // "ok" wins even when "error" is present and comes first in the text.
    QTest::newRow("both keys") << false << QByteArray(R"({"error":"boom","ok":1})") << true
                               << QJsonValue(1) << QString();

    QTest::newRow("error") << false << QByteArray(R"({"error":"unknown book id: 999"})") << false
                           << QJsonValue() << QStringLiteral("unknown book id: 999");
    // An empty message is still a string, so it is passed on as it is. The fallback text is for an
    // "error" that is not a string or is absent.
    QTest::newRow("error empty") << false << QByteArray(R"({"error":""})") << false << QJsonValue()
                                 << QString();
    QTest::newRow("error utf-8") << false << QByteArray(R"({"error":"B\u00fccher \"村上\""})")
                                 << false << QJsonValue() << QStringLiteral("Bücher \"村上\"");
    QTest::newRow("error number") << false << QByteArray(R"({"error":5})") << false << QJsonValue()
                                  << QStringLiteral("unknown ffi error");
    QTest::newRow("error null") << false << QByteArray(R"({"error":null})") << false << QJsonValue()
                                << QStringLiteral("unknown ffi error");
    QTest::newRow("neither key") << false << QByteArray(R"({"other":1})") << false << QJsonValue()
                                 << QStringLiteral("unknown ffi error");
    QTest::newRow("empty object") << false << QByteArray("{}") << false << QJsonValue()
                                  << QStringLiteral("unknown ffi error");

    QTest::newRow("array") << false << QByteArray(R"([{"ok":1}])") << false << QJsonValue()
                           << QStringLiteral("bad ffi envelope");

    // Qt's document reader takes only an object or an array at the top, so a
    // bare scalar is a parse error rather than a bad envelope.
    for (const QByteArray &bad : {QByteArray(R"({"ok":[1,)"), QByteArray("not json"),
                                  QByteArray(R"({"ok":1} trailing)"), QByteArray(),
                                  QByteArray("3"), QByteArray(R"("ok")")}) {
        // The bad text becomes part of the row name, so a failing row shows which input broke. The
        // empty reply is listed as malformed ''.
        QTest::addRow("malformed '%s'", bad.constData())
            << false << bad << false << QJsonValue()
            << QStringLiteral("bad ffi json: ") + qtParseError(bad);
    }

    QTest::newRow("null pointer") << true << QByteArray() << false << QJsonValue()
                                  << QStringLiteral("ffi returned null");
}

void CoreCallsTest::parseEnvelope()
{
    QFETCH(bool, isNull);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QJsonValue, data);
    QFETCH(QString, error);

    g_stringReleases = 0;
    g_releasedString = nullptr;
    // strdup allocates with malloc, which pairs with the free in countingStringRelease. It copies
    // up to the first NUL, and no reply in the table contains one.
    char *raw = isNull ? nullptr : strdup(reply.constData());

    QJsonValue gotData = kUntouchedData;
    QString gotError = kUntouchedError;
    // The leading :: is required: inside the class the plain name finds the test slot, which takes
    // no arguments.
    QCOMPARE(::parseEnvelope(raw, gotData, gotError, &countingStringRelease), ok);

    // The output that does not apply stays as the caller left it.
    if (ok) {
        QCOMPARE(gotData, data);
        QCOMPARE(gotError, kUntouchedError);
    } else {
        QCOMPARE(gotError, error);
        QCOMPARE(gotData, kUntouchedData);
    }
    // A reply must be released exactly once on the failure paths too, such as malformed JSON. A
    // null reply must not reach the release function.
    QCOMPARE(g_stringReleases, isNull ? 0 : 1);
    // The casts make QCOMPARE compare addresses. Given char pointers it would compare the text,
    // and that memory is already freed.
    QCOMPARE(static_cast<const void *>(g_releasedString), static_cast<const void *>(raw));
}

void CoreCallsTest::takeCoreBytes_data()
{
    QTest::addColumn<QByteArray>("content"); // what the buffer holds
    QTest::addColumn<bool>("nullPointer");
    QTest::addColumn<size_t>("len");
    QTest::addColumn<QByteArray>("expected");

    // The length is given by hand because the data has a NUL as its fifth byte, where a plain C
    // string constructor would stop, leaving 4 of the 12 bytes.
    const QByteArray jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01", 12);
    QTest::newRow("image with NUL bytes") << jpeg << false << size_t(jpeg.size()) << jpeg;
    // Here 12 bytes are allocated but the length says 0: the result must be empty, and the pointer
    // must still be released.
    QTest::newRow("pointer with length 0") << jpeg << false << size_t(0) << QByteArray();
    QTest::newRow("empty buffer") << QByteArray() << true << size_t(0) << QByteArray();
}

void CoreCallsTest::takeCoreBytes()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, nullPointer);
    QFETCH(size_t, len);
    QFETCH(QByteArray, expected);

    ShelvixBytes buf{nullptr, len};
    if (!nullPointer) {
        // Sized by the content, not by len, as the two differ in the row with length 0.
        buf.ptr = static_cast<uint8_t *>(std::malloc(size_t(content.size())));
        std::memcpy(buf.ptr, content.constData(), size_t(content.size()));
    }
    g_bytesReleases = 0;
    g_releasedBytes = {nullptr, 0};

    // The buffer is freed by then, so the result must be a copy.
    const QByteArray bytes = ::takeCoreBytes(buf, &countingBytesRelease);
    QCOMPARE(bytes, expected);
    // Unlike a null string, an empty buffer is also handed to the release function, so the count
    // is 1 in each row.
    QCOMPARE(g_bytesReleases, 1);
    QCOMPARE(static_cast<const void *>(g_releasedBytes.ptr), static_cast<const void *>(buf.ptr));
    QCOMPARE(g_releasedBytes.len, buf.len);
}

// Needs the real core and the fixture library. Order matters: data and error are reused from call
// to call, and a successful call leaves the old error in place.
void CoreCallsTest::realBoundaryReplies()
{
    FixtureLibrary lib;
    QVERIFY(lib.isValid());

    QJsonValue data;
    QString error;
    QVERIFY(::parseEnvelope(shelvix_version(), data, error));
    QVERIFY(data.isObject());
    QVERIFY(!data.toObject().value(QLatin1String("version")).toString().isEmpty());

    QVERIFY(::parseEnvelope(shelvix_list_books(lib.config().constData(), nullptr, false, false, false),
                            data, error));
    // toArray() gives an empty array for any other JSON type, so the size check also proves that
    // the data is a list.
    QCOMPARE(data.toArray().size(), 14);

    // The core's own message comes through unchanged.
    data = kUntouchedData;
    QVERIFY(!::parseEnvelope(shelvix_browse("{", "authors", false, false), data, error));
    // Only the prefix is compared, since the rest is the JSON parser's own wording.
    QVERIFY2(error.startsWith(QLatin1String("bad config json: ")), qPrintable(error));
    QCOMPARE(data, kUntouchedData);

    QVERIFY(!::parseEnvelope(shelvix_browse(lib.config().constData(), "no such mode", false, false),
                             data, error));
    QVERIFY(!error.isEmpty());

    // Bytes come without an envelope, so there is no error text here: a missing cover shows only
    // as an empty array.
    QVERIFY(::takeCoreBytes(shelvix_fetch_cover(lib.config().constData(), "", 187, 240)).isEmpty());
}

QTEST_MAIN(CoreCallsTest)
#include "core_calls_test.moc"
