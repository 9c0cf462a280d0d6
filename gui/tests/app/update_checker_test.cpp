// The update check against a version file served on 127.0.0.1: what a silent
// and a loud check show for each kind of answer, the offer's buttons, and
// which addresses may stand in for the built-in one.

#include <QNetworkInterface>
#include <QNetworkReply>
#include <QtTest>

#include "app/app_version.h"
#include "support/dialog_capture.h"
#include "app/outside_links.h"
#include "app/update_checker.h"

namespace {
// Rows built from this follow the running version. The literal 1.08 and 1.10 rows below count as
// offers just as long as they differ from it.
const QString kOurs = QString::fromUtf8(kAppVersion);

// Compared with the dialog's whole text, so a change to the offer's wording has to be made here
// too.
QString offerText(const QString &version)
{
    return QStringLiteral("Marlox Shelvix version %1 is ready. Download?").arg(version);
}

// Runs one check and returns once its reply is gone, which happens only after
// the handler (and any dialog it ran) has returned.
void runCheck(UpdateChecker &checker, QWidget *parent, bool silent)
{
    // check() returns before the answer is in, so the wait below turns the event loop.
    // findChildren() searches the whole subtree, which finds a reply under an object that the
    // checker owns as well. On a timeout the macro leaves this helper alone: the caller carries
    // on, with the test already marked as failed.
    checker.check(parent, silent);
    QTRY_VERIFY_WITH_TIMEOUT(checker.findChildren<QNetworkReply *>().isEmpty(), 30000);
}
} // namespace

// The network slots share one pattern: start a server, put its address into the environment
// variable, set up the captures, then check. The captures have to exist before the answer arrives,
// because the dialog opens inside the wait. Nothing but the process environment carries over from
// one slot to the next.
class UpdateCheckerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row, so an address set by one row can't reach the next. The "none" row
    // of versionFileAddress() depends on this.
    void init() { qunsetenv(kVersionFileUrlVariable); }

    void answers_data();
    void answers();
    void unreachableServer_data();
    void unreachableServer();
    void offerButtons_data();
    void offerButtons();
    void redirects_data();
    void redirects();
    void severalChecksAtOnce();
    void parentClosedBeforeAnswer();
    void checkerDestroyedBeforeAnswer();
    void versionFileAddress_data();
    void versionFileAddress();
    void shownVersionText_data();
    void shownVersionText();
};

// The kind column decides what answers() looks at: "none" ignores the text, "info" and "offer"
// compare it whole, and "warning" takes it as a beginning.
void UpdateCheckerTest::answers_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("kind"); // none, info, warning, offer
    QTest::addColumn<QString>("text"); // exact text; for a warning its start

    const QByteArray ours = kOurs.toUtf8();
    const QString upToDate = QStringLiteral("Marlox Shelvix %1 is up to date.").arg(kOurs);
    // The %1 stays open here because the server and its port don't exist until answers() runs,
    // which fills it in.
    const QString unreachable = QStringLiteral("Could not reach %1:\n");

    QTest::newRow("same, line break, loud") << QByteArray("200 OK") << ours + "\n" << false << "info" << upToDate;
    // Silent mode drops the "up to date" message but not offers, as the silent offer rows further
    // down show.
    QTest::newRow("same, line break, silent") << QByteArray("200 OK") << ours + "\r\n" << true << "none" << QString();
    QTest::newRow("same, spaces, loud") << QByteArray("200 OK") << "  " + ours + "\t " << false << "info" << upToDate;
    // An empty answer names no version, so it counts as up to date instead of offering a blank
    // one.
    QTest::newRow("empty, loud") << QByteArray("200 OK") << QByteArray() << false << "info" << upToDate;
    QTest::newRow("blank, loud") << QByteArray("200 OK") << QByteArray(" \r\n\t\v\f") << false << "info" << upToDate;
    QTest::newRow("blank, silent") << QByteArray("200 OK") << QByteArray("\n") << true << "none" << QString();

    // Any other text is offered, a lower number included.
    QTest::newRow("older, silent") << QByteArray("200 OK") << QByteArray("1.08\n") << true << "offer" << offerText("1.08");
    QTest::newRow("newer, loud") << QByteArray("200 OK") << QByteArray("1.10") << false << "offer" << offerText("1.10");
    // The comparison is by text, not by number: 1.5 and 1.50 are equal as numbers, yet the second
    // would be offered to a program at 1.5.
    QTest::newRow("trailing zero") << QByteArray("200 OK") << ours + "0" << true << "offer" << offerText(kOurs + "0");
    QTest::newRow("leading v") << QByteArray("200 OK") << "v" + ours << true << "offer" << offerText("v" + kOurs);
    QTest::newRow("other case") << QByteArray("200 OK") << QByteArray("V1.09") << true << "offer" << offerText("V1.09");

    // The server's text is shown as it is, never as markup.
    const QByteArray page = "<html><body><b>Moved</b> <a href=\"x\">here</a></body></html>";
    // A 200 answer with a web page in it, as a login portal might send, is still "other text" and
    // gets offered tags and all.
    QTest::newRow("html page") << QByteArray("200 OK") << page << true << "offer"
                               << offerText(QString::fromUtf8(page));
    // The length 13 is given because the NUL would otherwise end the literal after four bytes, and
    // "\x01" stands apart so that the 2 isn't read as a hex digit. Each control character turns
    // into one space, and each of the two invalid UTF-8 bytes into U+FFFD. The leading space
    // survives, so trimming can't come after that replacement.
    QTest::newRow("binary") << QByteArray("200 OK") << QByteArray("\x01" "2.0\x00\x1b[31m\n\xff\xfe", 13) << false
                            << "offer" << offerText(QStringLiteral(" 2.0  [31m \uFFFD\uFFFD"));
    // The ellipsis comes on top of the limit, so the shown version is kMaxShownChars + 1
    // characters long.
    QTest::newRow("over-long") << QByteArray("200 OK") << QByteArray(200000, '9') << true << "offer"
                               << offerText(QString(UpdateChecker::kMaxShownChars, u'9') + QChar(0x2026));

    // HTTP errors are failures whatever the body says.
    QTest::newRow("404, loud") << QByteArray("404 Not Found") << QByteArray("2.0") << false << "warning" << unreachable;
    QTest::newRow("404, silent") << QByteArray("404 Not Found") << QByteArray("2.0") << true << "none" << QString();
    // The empty body would read as "up to date" if the status were ignored.
    QTest::newRow("500, loud") << QByteArray("500 Internal Server Error") << QByteArray() << false << "warning" << unreachable;
    // A reply that never stops is given up as a failure, not read to the end.
    QTest::newRow("endless, loud") << QByteArray("200 OK") << QByteArray(3 * 1024 * 1024, 'x') << false << "warning"
                                   << unreachable;
    QTest::newRow("endless, silent") << QByteArray("200 OK") << QByteArray(3 * 1024 * 1024, 'x') << true << "none"
                                     << QString();
}

// Serves one row's answer, runs one check, and then tests what the user saw, from the dialog count
// down to the details of its kind.
void UpdateCheckerTest::answers()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, silent);
    QFETCH(QString, kind);
    QFETCH(QString, text);

    VersionServer server;
    QVERIFY(server.listening());
    server.status = status;
    server.body = body;
    qputenv(kVersionFileUrlVariable, server.url().toUtf8());

    QWidget window;
    DialogCapture dialogs;
    UrlCapture urls;
    // Declared last and so destroyed first, while the window, the captures and the server still
    // exist.
    UpdateChecker checker;
    runCheck(checker, &window, silent);

    // Without this the "none" rows would also pass if no request had gone out at all.
    QCOMPARE(server.requests, 1);
    if (kind == QLatin1String("none")) {
        QCOMPARE(dialogs.seen.size(), 0);
        return;
    }
    QCOMPARE(dialogs.seen.size(), 1);
    const DialogCapture::Seen &seen = dialogs.seen.constFirst();
    QCOMPARE(seen.parent, &window);
    if (kind == QLatin1String("offer")) {
        QVERIFY(!seen.messageBox);
        QCOMPARE(seen.title, QStringLiteral("Shelvix Update"));
        // Plain text is what keeps the tags of the "html page" row from being rendered.
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.buttons.size(), 3);
        // A set, because the button order may differ between platforms. The count before it
        // catches a duplicate, which the set would hide.
        QCOMPARE(QSet<QString>(seen.buttons.cbegin(), seen.buttons.cend()),
                 (QSet<QString>{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Changelog")}));
        QCOMPARE(urls.urls.size(), 0); // answered "No"
        return;
    }
    QVERIFY(seen.messageBox);
    QCOMPARE(seen.title, QStringLiteral("Check for Updates"));
    if (kind == QLatin1String("info")) {
        QCOMPARE(seen.icon, QMessageBox::Information);
        QCOMPARE(seen.text, text);
    } else {
        QCOMPARE(seen.icon, QMessageBox::Warning);
        const QString start = text.arg(server.url());
        QVERIFY2(seen.text.startsWith(start), qPrintable(seen.text));
        // The error wording comes from Qt, so the test asks just that some text follows the fixed
        // start.
        QVERIFY2(seen.text.size() > start.size(), "the network stack's error text follows");
    }
}

void UpdateCheckerTest::unreachableServer_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("loud") << false;
    QTest::newRow("silent") << true;
}

void UpdateCheckerTest::unreachableServer()
{
    QFETCH(bool, silent);
    // A port that was just free: nothing listens there.
    QString url;
    {
        // The inner block destroys this server before the check starts. The address is copied out
        // first, and a server declared outside the block would answer.
        VersionServer gone;
        QVERIFY(gone.listening());
        url = gone.url();
    }
    qputenv(kVersionFileUrlVariable, url.toUtf8());

    QWidget window;
    DialogCapture dialogs;
    UpdateChecker checker;
    runCheck(checker, &window, silent);

    if (silent) {
        QCOMPARE(dialogs.seen.size(), 0);
        return;
    }
    QCOMPARE(dialogs.seen.size(), 1);
    QCOMPARE(dialogs.seen.constFirst().icon, QMessageBox::Warning);
    QVERIFY2(dialogs.seen.constFirst().text.startsWith(QStringLiteral("Could not reach %1:\n").arg(url)),
             qPrintable(dialogs.seen.constFirst().text));
}

// The answer column names the button to press; "close" shuts the dialog without pressing one and
// must act like "No".
void UpdateCheckerTest::offerButtons_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QList<QUrl>>("opened");
    QTest::newRow("Yes") << QStringLiteral("Yes") << QList<QUrl>{QUrl(QString::fromUtf8(kDownloadUrl))};
    QTest::newRow("No") << QStringLiteral("No") << QList<QUrl>{};
    QTest::newRow("window closed") << QStringLiteral("close") << QList<QUrl>{};
    QTest::newRow("Changelog") << QStringLiteral("Changelog") << QList<QUrl>{QUrl(QString::fromUtf8(kChangelogUrl))};
}

void UpdateCheckerTest::offerButtons()
{
    QFETCH(QString, answer);
    QFETCH(QList<QUrl>, opened);

    VersionServer server;
    // Any text other than the running version will do, since the offer doesn't depend on which one
    // is higher.
    server.body = "9.99";
    qputenv(kVersionFileUrlVariable, server.url().toUtf8());

    QWidget window;
    DialogCapture dialogs;
    dialogs.answer = answer;
    UrlCapture urls;
    UpdateChecker checker;
    runCheck(checker, &window, true);

    QCOMPARE(dialogs.seen.size(), 1);
    // Compared before the second check, which presses the same button again and would add a second
    // address for "Yes" and "Changelog".
    QCOMPARE(urls.urls, opened);
    // The offer is not remembered: the next check offers the same version again.
    runCheck(checker, &window, true);
    // The capture keeps its earlier entries, so the second offer is at index 1.
    QCOMPARE(dialogs.seen.size(), 2);
    QCOMPARE(dialogs.seen.at(1).text, offerText("9.99"));
}

void UpdateCheckerTest::redirects_data()
{
    QTest::addColumn<bool>("loopback"); // where the redirect leads: loopback, or this machine's own network address
    QTest::addColumn<bool>("followed");
    QTest::newRow("to loopback http") << true << true;
    // Plain http off loopback is refused, not followed, even to a server that answers.
    QTest::newRow("to network http") << false << false;
}

void UpdateCheckerTest::redirects()
{
    QFETCH(bool, loopback);
    QFETCH(bool, followed);
    QString host = QStringLiteral("127.0.0.1");
    if (!loopback) {
        host.clear();
        // Takes the first IPv4 address that isn't loopback. IPv6 is left out because the target
        // server listens on IPv4.
        for (const QHostAddress &a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                host = a.toString();
                break;
            }
        if (host.isEmpty())
            QSKIP("this machine has no network address besides loopback");
    }
    // Listening on all IPv4 addresses makes the target reachable in both rows, so a refusal comes
    // from the checker and not from a closed port.
    VersionServer answering(QHostAddress::AnyIPv4);
    QVERIFY(answering.listening());
    answering.body = "3.0";
    VersionServer redirecting;
    redirecting.status = "302 Found";
    // The header text goes in with its own line end.
    redirecting.headers = "Location: " + answering.url(host).toUtf8() + "\r\n";
    qputenv(kVersionFileUrlVariable, redirecting.url().toUtf8());

    QWidget window;
    DialogCapture dialogs;
    UpdateChecker checker;
    // Loud, so that a refused redirect shows up as a warning that can be tested.
    runCheck(checker, &window, false);

    QCOMPARE(redirecting.requests, 1);
    // Zero requests show that the refused target was not even asked, which the warning alone would
    // not prove.
    QCOMPARE(answering.requests, followed ? 1 : 0);
    QCOMPARE(dialogs.seen.size(), 1);
    if (followed) {
        QCOMPARE(dialogs.seen.constFirst().text, offerText("3.0"));
    } else {
        QCOMPARE(dialogs.seen.constFirst().icon, QMessageBox::Warning);
    }
}

void UpdateCheckerTest::severalChecksAtOnce()
{
    VersionServer server;
    server.body = "2.0";
    // Holding the answers keeps both checks pending together. Otherwise the first could finish
    // before the second reached the server.
    server.hold = true;
    qputenv(kVersionFileUrlVariable, server.url().toUtf8());

    QWidget first;
    QWidget second;
    DialogCapture dialogs;
    UpdateChecker checker;
    checker.check(&first, false);
    checker.check(&second, true);
    // Both requests must have arrived before answerHeld(), so that it has two to release.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests, 2, 30000);
    QCOMPARE(dialogs.seen.size(), 0);

    // Each check shows its own offer, over its own parent.
    server.answerHeld();
    QTRY_VERIFY_WITH_TIMEOUT(checker.findChildren<QNetworkReply *>().isEmpty(), 30000);
    QCOMPARE(dialogs.seen.size(), 2);
    // The replies may finish in either order, so the parents are compared as a set.
    QCOMPARE((QSet<const QWidget *>{dialogs.seen.at(0).parent, dialogs.seen.at(1).parent}),
             (QSet<const QWidget *>{&first, &second}));
    QCOMPARE(dialogs.seen.at(0).text, offerText("2.0"));
    QCOMPARE(dialogs.seen.at(1).text, offerText("2.0"));
}

void UpdateCheckerTest::parentClosedBeforeAnswer()
{
    VersionServer server;
    server.body = "2.0";
    server.hold = true;
    qputenv(kVersionFileUrlVariable, server.url().toUtf8());

    DialogCapture dialogs;
    UpdateChecker checker; // outlives the window it was asked for
    // On the heap, so that it can be deleted while the check is still running.
    auto *window = new QWidget;
    checker.check(window, false);
    // Waits until the request is on the server, so the window goes away in mid-check and not
    // before it began.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests, 1, 30000);
    delete window;

    server.answerHeld();
    QTRY_VERIFY_WITH_TIMEOUT(checker.findChildren<QNetworkReply *>().isEmpty(), 30000);
    // The check was loud and the answer a new version, so a dialog would have opened had the
    // window lived.
    QCOMPARE(dialogs.seen.size(), 0);
}

void UpdateCheckerTest::checkerDestroyedBeforeAnswer()
{
    VersionServer server;
    server.hold = true;
    qputenv(kVersionFileUrlVariable, server.url().toUtf8());

    QWidget window;
    DialogCapture dialogs;
    auto *checker = new UpdateChecker;
    checker->check(&window, false);
    checker->check(&window, false);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests, 2, 30000);
    delete checker;
    // Its pending replies went with it: the server sees both connections end.
    QTRY_COMPARE_WITH_TIMEOUT(server.disconnects, 2, 30000);
    // Gives events still queued at the deletion a chance to run, so a late dialog would be caught
    // by the next line.
    QCoreApplication::processEvents();
    QCOMPARE(dialogs.seen.size(), 0);
}

void UpdateCheckerTest::versionFileAddress_data()
{
    QTest::addColumn<QByteArray>("override");
    QTest::addColumn<QUrl>("expected");
    const QUrl builtIn(QString::fromUtf8(kVersionFileUrl));

    QTest::newRow("none") << QByteArray() << builtIn;
    QTest::newRow("blank") << QByteArray("  ") << builtIn;
    QTest::newRow("https anywhere") << QByteArray("https://staging.example.org/v.txt")
                                    << QUrl("https://staging.example.org/v.txt");
    QTest::newRow("http IPv4 loopback") << QByteArray("http://127.0.0.1:8080/v.txt") << QUrl("http://127.0.0.1:8080/v.txt");
    QTest::newRow("http other 127/8") << QByteArray("http://127.1.2.3/v.txt") << QUrl("http://127.1.2.3/v.txt");
    QTest::newRow("http IPv6 loopback") << QByteArray("http://[::1]:9000/v.txt") << QUrl("http://[::1]:9000/v.txt");
    // QUrl lowercases host names, so the expected address is in lower case.
    QTest::newRow("http localhost") << QByteArray("http://LocalHost/v.txt") << QUrl("http://localhost/v.txt");
    // Plain http off the machine would let anyone on the way answer.
    QTest::newRow("http remote name") << QByteArray("http://example.org/v.txt") << builtIn;
    QTest::newRow("http LAN address") << QByteArray("http://192.168.1.10/v.txt") << builtIn;
    // The name merely begins like a loopback address; a test on the text's beginning would let it
    // through.
    QTest::newRow("http loopback-looking name") << QByteArray("http://127.0.0.1.example.org/v.txt") << builtIn;
    QTest::newRow("http localhost subdomain") << QByteArray("http://localhost.example.org/v.txt") << builtIn;
    // A loopback host does not excuse the scheme: only http and https rows are accepted in this
    // table.
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/v.txt") << builtIn;
    QTest::newRow("file") << QByteArray("file:///tmp/v.txt") << builtIn;
    QTest::newRow("no host") << QByteArray("https:///v.txt") << builtIn;
}

void UpdateCheckerTest::versionFileAddress()
{
    QFETCH(QByteArray, override);
    QFETCH(QUrl, expected);
    // A null override leaves the variable unset, as init() left it, while the "blank" row sets it
    // to spaces.
    if (!override.isNull())
        qputenv(kVersionFileUrlVariable, override);
    QCOMPARE(UpdateChecker::versionFileUrl(), expected);
}

void UpdateCheckerTest::shownVersionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString longest(UpdateChecker::kMaxShownChars, u'a');
    QTest::newRow("plain") << QStringLiteral("1.10") << QStringLiteral("1.10");
    QTest::newRow("exactly the limit") << longest << longest;
    // One character too many: the b is dropped and the ellipsis takes its place.
    QTest::newRow("one past the limit") << longest + u'b' << longest + QChar(0x2026);
    // Each character is replaced by itself, so "\r\n" leaves two spaces and runs are not merged.
    QTest::newRow("line breaks") << QStringLiteral("1.10\nsecond\r\nthird") << QStringLiteral("1.10 second  third");
    // U+202E would make the text after it run right to left, so a version could look like another
    // one. It is a format character, not a control character, as U+2029 in the next row is a
    // separator.
    QTest::newRow("direction override") << QStringLiteral("1.1\u202E0") << QStringLiteral("1.1 0");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a b");
    QTest::newRow("markup kept as text") << QStringLiteral("<i>2</i>") << QStringLiteral("<i>2</i>");
}

void UpdateCheckerTest::shownVersionText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(UpdateChecker::shownVersionText(text), shown);
}

QTEST_MAIN(UpdateCheckerTest)
#include "update_checker_test.moc"
