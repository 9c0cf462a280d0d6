// The e-reader wrappers: the requests they send, the one object they always
// give back, and the real core's answers where no reader is needed.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdlib>
#include <cstring>

#include "core/reader_calls.h"
#include "settings/app_settings.h"

namespace {

int g_releases = 0;
// Frees with the C allocator, so whatever is passed with it must come from malloc, as duplicate()
// provides.
void countingRelease(char *s)
{
    ++g_releases;
    std::free(s);
}

char *duplicate(const QByteArray &text)
{
    // One byte more than size() for the closing NUL, which QByteArray keeps after its data and the
    // memcpy below takes along.
    char *copy = static_cast<char *>(std::malloc(size_t(text.size()) + 1));
    std::memcpy(copy, text.constData(), size_t(text.size()) + 1);
    return copy;
}

// The exact object expected for a failure. Objects are compared whole, so a missing or an extra
// key fails the test.
QJsonObject failure(const QString &message)
{
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("message"), message},
            {QStringLiteral("code"), -1}};
}

AppSettings localLibrary()
{
    AppSettings s;
    s.LibrarySource = LibraryKind::Local;
    s.LocalLibraryDir = QStringLiteral("/srv/books");
    s.setKoboPassword(QStringLiteral("10.0.0.5"), QStringLiteral("reader pw"));
    return s;
}

// Has a password for the share but none for an e-reader, so the requests built from it must carry
// an empty "password" beside a filled "pass".
AppSettings smbLibrary()
{
    AppSettings s;
    s.LibrarySource = LibraryKind::Smb;
    SmbServer server;
    server.Host = QStringLiteral("nas");
    server.User = QStringLiteral("reader");
    server.Domain = QStringLiteral("HOME");
    // The path names the database file, while the request wants its folder: "Calibre/metadata.db"
    // is expected as the remote_dir "Calibre".
    server.Shares = {SmbShare{QStringLiteral("books"), QStringLiteral("Calibre/metadata.db")}};
    s.SmbServers = {server};
    s.setSmbPassword(QStringLiteral("nas"), QStringLiteral("smb pw"));
    return s;
}

// Text that is not a JSON object comes back as an empty object, not as an error.
QJsonObject parsed(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The library as the store hands it to the look-up and the copy.
QByteArray libraryOf(const AppSettings &settings)
{
    return settings.sourceJson(false, false).toUtf8();
}

} // namespace

// Goes from the inside out: first how a reply becomes a result, then which requests are built, and
// last the wrappers that call the real core. That last part uses only calls that fail on their
// input, so no reader has to be present.
class ReaderCallsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void koboResult_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QJsonObject>("result");
        const QJsonObject outcome{{QStringLiteral("status"), QStringLiteral("opened")},
                                  {QStringLiteral("path"), QStringLiteral("/mnt/onboard/a.epub")},
                                  {QStringLiteral("output"), QStringLiteral("launched")}};
        // The keys stand in another order than in the expected object, which makes no difference:
        // JSON objects compare by key and value.
        QTest::newRow("object data, unchanged")
            << QByteArray(R"({"ok":{"output":"launched","path":"/mnt/onboard/a.epub","status":"opened"}})")
            << outcome;
        // A reply can be "ok" and still unusable. Data that is not an object becomes a failure,
        // with an empty message because the core gave none.
        QTest::newRow("array data") << QByteArray(R"({"ok":[1,2]})") << failure(QString());
        QTest::newRow("null data") << QByteArray(R"({"ok":null})") << failure(QString());
        QTest::newRow("text data") << QByteArray(R"({"ok":"ok"})") << failure(QString());
        QTest::newRow("the core's message")
            << QByteArray(R"({"error":"not configured: Kobo IP"})") << failure(QStringLiteral("not configured: Kobo IP"));
        // A number is not turned into text. The fallback message of parseEnvelope takes its place.
        QTest::newRow("an error that is no text") << QByteArray(R"({"error":7})")
                                                  << failure(QStringLiteral("unknown ffi error"));
        QTest::newRow("not an envelope") << QByteArray("[]") << failure(QStringLiteral("bad ffi envelope"));
    }

    void koboResult()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QJsonObject, result);
        g_releases = 0;
        QCOMPARE(::koboResult(duplicate(reply), &countingRelease), result);
        // Holds for each row, so a reply that ends in a failure object is released as well.
        QCOMPARE(g_releases, 1);
    }

    void koboResultOfNothing()
    {
        g_releases = 0;
        QCOMPARE(::koboResult(nullptr, &countingRelease), failure(QStringLiteral("ffi returned null")));
        // With a null reply there is nothing to free, so the release function must not be called.
        QCOMPARE(g_releases, 0);
        // A reply that breaks off in the middle of an object. Only the start of the message is
        // compared, since the rest is the wording of Qt's parser.
        const QJsonObject cut = ::koboResult(duplicate(R"({"ok":{"status")"), &countingRelease);
        QVERIFY2(cut.value(QLatin1String("message")).toString().startsWith(QLatin1String("bad ffi json: ")),
                 qPrintable(QJsonDocument(cut).toJson()));
        QCOMPARE(cut.value(QLatin1String("code")), QJsonValue(-1));
    }

    // Exactly the keys each entry reads: never "key_file" or "timeout_secs"
    // (the core picks the key file and each entry's limits), never the
    // library's "fresh" or "diag".
    void requests_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QJsonObject>("expected");
        const QString ip = QStringLiteral("10.0.0.5");
        const QString spaced = QStringLiteral(" 10.0.0.5 ");
        const AppSettings local = localLibrary();
        const AppSettings smb = smbLibrary();

        // The spaces around the address stay in the request: building it does not trim.
        QTest::newRow("stacking fix: the caller's password, the address as given")
            << koboHandoffRequest(spaced, QStringLiteral("typed pw"))
            << QJsonObject{{"ip", spaced}, {"password", "typed pw"}};
        // Without a password the key is still sent, with an empty string, so the set of keys does
        // not depend on the values.
        QTest::newRow("stacking fix without a password")
            << koboHandoffRequest(ip, QString()) << QJsonObject{{"ip", ip}, {"password", ""}};
        QTest::newRow("open: the reader's kept password")
            << koboOpenPathRequest(ip, local.koboPassword(ip), QStringLiteral("/mnt/onboard/a b.epub"))
            << QJsonObject{{"ip", ip}, {"password", "reader pw"}, {"path", "/mnt/onboard/a b.epub"}};
        QTest::newRow("open on a reader without a password")
            << koboOpenPathRequest(QStringLiteral("10.0.0.6"), local.koboPassword(QStringLiteral("10.0.0.6")),
                                   QStringLiteral("/x"))
            << QJsonObject{{"ip", "10.0.0.6"}, {"password", ""}, {"path", "/x"}};
        // The library's keys are laid flat beside the request's own, not nested, so the names of
        // the two sets must not clash.
        QTest::newRow("look-up, local library")
            << koboResolveRequest(ip, local.koboPassword(ip), libraryOf(local), QStringLiteral("Dune"),
                                  QStringLiteral("Frank Herbert"), 6)
            << QJsonObject{{"ip", ip}, {"password", "reader pw"}, {"title", "Dune"}, {"author", "Frank Herbert"},
                           {"book_id", 6}, {"source", "local"}, {"local_dir", "/srv/books"}};
        // Two passwords travel together: "password" belongs to the reader, "pass" to the share.
        // The id of -2 shows that negative ids go through unchanged, and the empty author is sent
        // and not left out.
        QTest::newRow("look-up, SMB library")
            << koboResolveRequest(ip, smb.koboPassword(ip), libraryOf(smb), QStringLiteral("Dune"), QString(), -2)
            << QJsonObject{{"ip", ip}, {"password", ""}, {"title", "Dune"}, {"author", ""}, {"book_id", -2},
                           {"source", "smb"}, {"local_dir", ""}, {"host", "nas"}, {"share", "books"},
                           {"remote_dir", "Calibre"}, {"user", "reader"}, {"pass", "smb pw"}, {"domain", "HOME"}};
        // Unlike the look-up, the copy sends no title or author: the id alone names the book.
        QTest::newRow("copy, local library")
            << koboSyncRequest(ip, local.koboPassword(ip), libraryOf(local), 1)
            << QJsonObject{{"ip", ip}, {"password", "reader pw"}, {"book_id", 1}, {"source", "local"},
                           {"local_dir", "/srv/books"}};
        QTest::newRow("copy, SMB library")
            << koboSyncRequest(ip, smb.koboPassword(ip), libraryOf(smb), 9)
            << QJsonObject{{"ip", ip}, {"password", ""}, {"book_id", 9}, {"source", "smb"}, {"local_dir", ""},
                           {"host", "nas"}, {"share", "books"}, {"remote_dir", "Calibre"}, {"user", "reader"},
                           {"pass", "smb pw"}, {"domain", "HOME"}};
    }

    void requests()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QJsonObject, expected);
        // Comparing the whole object is what proves the rule about keys: one extra, such as
        // "fresh", makes the two sides differ.
        QCOMPARE(request, expected);
    }

    // The id goes as a JSON integer, whole in 64 bits, not as a double.
    void bookIdIsAnInteger()
    {
        // 2^53+1 is the first whole number a double cannot hold. On the way through one it would
        // become 9007199254740992, and the text check below would fail.
        const qint64 id = (qint64(1) << 53) + 1;
        const QByteArray text = QJsonDocument(koboSyncRequest(QStringLiteral("a"), QString(),
                                                              libraryOf(localLibrary()), id))
                                    .toJson(QJsonDocument::Compact);
        QVERIFY2(text.contains("\"book_id\":9007199254740993"), text.constData());
        QCOMPARE(parsed(text).value(QLatin1String("book_id")).toInteger(), id);
    }

    // The real core's answers that need no reader: its message comes through
    // unchanged as the failure object's.
    void coreAnswersWithoutAReader()
    {
        const AppSettings local = localLibrary();
        const QString blank = QStringLiteral("  ");
        // An address of spaces counts as not set. The two handoff calls word this differently from
        // the open and look-up calls, so the expected messages differ as well.
        QCOMPARE(koboHandoffCheck(blank, QString()), failure(QStringLiteral("not configured: Kobo IP")));
        QCOMPARE(koboHandoffEnsure(blank, QString()), failure(QStringLiteral("not configured: Kobo IP")));
        const QString ip = QStringLiteral("10.0.0.5");
        QCOMPARE(koboOpenPath(blank, QString(), QStringLiteral("/mnt/onboard/a.epub")),
                 failure(QStringLiteral("missing ip")));
        // The address is good here, so the answer must come from the check of the path.
        QCOMPARE(koboOpenPath(ip, local.koboPassword(ip), blank), failure(QStringLiteral("missing path")));
        QCOMPARE(koboResolveBook(blank, QString(), libraryOf(local), QStringLiteral("Dune"), QString(), 6),
                 failure(QStringLiteral("missing ip")));

        // A copy that cannot start is a failure object with the core's text.
        const QJsonObject copy = koboSyncBook(blank, QString(), libraryOf(AppSettings()), 1);
        // Checked key by key because the message depends on what the core finds wrong first. It
        // only has to be there.
        QCOMPARE(copy.value(QLatin1String("status")), QJsonValue(QStringLiteral("failed")));
        QCOMPARE(copy.value(QLatin1String("code")), QJsonValue(-1));
        QVERIFY(!copy.value(QLatin1String("message")).toString().isEmpty());

        const QJsonObject progress = koboSyncProgress();
        QStringList keys = progress.keys();
        keys.sort();
        // Fixes the exact set of keys, so one that is added or renamed in the core shows up here.
        QCOMPARE(keys, (QStringList{"done", "t_auth_ms", "t_conn_ms", "t_xfer_ms", "total"}));
        // Checks only that the values are numbers and not negative, so the test does not depend on
        // what the core has counted so far.
        for (const QJsonValue &value : progress)
            QVERIFY(value.isDouble() && value.toDouble() >= 0);
    }
};

QTEST_MAIN(ReaderCallsTest)
#include "reader_calls_test.moc"
