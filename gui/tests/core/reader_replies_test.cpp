// The typed views of the e-reader replies: which status a reply has, a
// look-up and an outcome read with their fallbacks, when a stacking-fix check
// counts as failed or installed, what an install reports, and the copy's
// counters read with their fallbacks.

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "core/reader_replies.h"

// Turns hand-written JSON replies into typed values and compares them with what each row of a
// table expects. A _data slot fills the table, and the slot of the same name without that ending
// runs once per row, parses the reply through koboStatus() or a fromReply() and checks the result
// field by field. The expected resolutions and outcomes come from two helpers whose defaults equal
// the parser's fallbacks, so a row spells out just what differs from them. The slots share no
// state. The two enums are declared as metatypes so that they can travel through the table's
// columns.
Q_DECLARE_METATYPE(KoboStatus)
Q_DECLARE_METATYPE(HandoffInstallReply::State)

namespace {

// Each candidate as "path|title|author".
QStringList fields(const QList<KoboCandidate> &candidates)
{
    // Flattening each candidate to one text lets QCOMPARE name the first differing entry without
    // an equality operator on KoboCandidate. An all-empty candidate becomes "||", so it still
    // counts as an entry. Null and empty texts look the same here.
    QStringList list;
    for (const KoboCandidate &c : candidates)
        list << QStringList{c.path, c.title, c.author}.join(QLatin1Char('|'));
    return list;
}

// The expected values, given in the order of the fields; the rest keep
// their defaults.
KoboResolution resolutionOf(KoboStatus status, const QString &message = {}, qint64 sizeBytes = -1,
                            const QString &autoPath = {}, bool authorMatched = false,
                            const QList<KoboCandidate> &candidates = {})
{
    // An unset size is -1 and not 0, because 0 is a real answer: the rows "size of nothing" and
    // "size unknown" must stay apart.
    KoboResolution r;
    r.status = status;
    r.message = message;
    r.sizeBytes = sizeBytes;
    r.autoPath = autoPath;
    r.authorMatched = authorMatched;
    r.candidates = candidates;
    return r;
}

// Builds the expected outcome. The code defaults to 0, so a row that leaves it out demands 0 as
// the fallback for a missing or mistyped code.
KoboOutcome outcomeOf(KoboStatus status, const QString &path = {}, const QString &output = {},
                      const QString &message = {}, int code = 0)
{
    KoboOutcome o;
    o.status = status;
    o.path = path;
    o.output = output;
    o.message = message;
    o.code = code;
    return o;
}

} // namespace

// QtTest finds a slot's table by name, so a slot and its _data partner must be renamed together,
// or QFETCH finds no data.
class ReaderRepliesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void status_data()
    {
        // QFETCH looks a column up by this name and checks its type, so the names and types here
        // must match the ones fetched in status().
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<KoboStatus>("status");
        QTest::newRow("opened") << QJsonObject{{"status", "opened"}} << KoboStatus::Opened;
        QTest::newRow("found") << QJsonObject{{"status", "found"}} << KoboStatus::Found;
        QTest::newRow("missing") << QJsonObject{{"status", "missing"}} << KoboStatus::Missing;
        QTest::newRow("failed") << QJsonObject{{"status", "failed"}} << KoboStatus::Failed;
        // The word must match exactly: neither a capital letter here nor the leading space in the
        // next row is smoothed away.
        QTest::newRow("another case") << QJsonObject{{"status", "Opened"}} << KoboStatus::Other;
        QTest::newRow("padded") << QJsonObject{{"status", " found"}} << KoboStatus::Other;
        // A missing key and a number both give no text to compare, so they end as Other and not as
        // Failed.
        QTest::newRow("no status") << QJsonObject{{"path", "/a"}} << KoboStatus::Other;
        QTest::newRow("not a text") << QJsonObject{{"status", 1}} << KoboStatus::Other;
    }

    void status()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(KoboStatus, status);
        QCOMPARE(koboStatus(reply), status);
    }

    void resolution_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<KoboResolution>("expected");
        using S = KoboStatus;
        const QString a = QStringLiteral("/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub");
        const QString b = QStringLiteral("/mnt/onboard/Dune.epub");
        // "tier" is in the reply but not in the comparison: fields() looks at path, title and
        // author alone.
        const QJsonObject exact{{"path", a}, {"title", "Dune"}, {"author", "Frank Herbert"}, {"tier", "exact"}};
        const QJsonObject titleOnly{{"path", b}, {"title", "Dune"}, {"tier", "title_only"}};
        // Taking a QJsonValue lets the rows below pass an integer, a fraction or a text as the
        // size while the rest of the reply stays the same.
        const auto missing = [](const QJsonValue &size) {
            return QJsonObject{{"status", "missing"}, {"message", "No match"}, {"size_bytes", size}};
        };
        const QString noMatch = QStringLiteral("No match");
        // 2^60 + 1 has no exact double: at that height neighbouring doubles lie 256 apart, so a
        // detour through double would give 2^60. The row that uses it fails if the size is not
        // read as an integer.
        const qint64 beyond53 = (qint64(1) << 60) + 1;

        // The reply claims 4 candidates but carries 2, and 2 are expected: the list comes from the
        // array, not from "candidate_count".
        QTest::newRow("found, opened at once")
            << QJsonObject{{"status", "found"}, {"auto", a}, {"author_matched", true}, {"candidate_count", 4},
                           {"candidates", QJsonArray{exact, titleOnly}}}
            << resolutionOf(S::Found, {}, -1, a, true, {{a, "Dune", "Frank Herbert"}, {b, "Dune", {}}});
        // A null "auto" gives an empty autoPath while the status stays Found, so an empty path
        // beside candidates is a normal result.
        QTest::newRow("found, the user chooses (auto null)")
            << QJsonObject{{"status", "found"}, {"auto", QJsonValue::Null}, {"author_matched", false},
                           {"candidates", QJsonArray{titleOnly}}}
            << resolutionOf(S::Found, {}, -1, {}, false, {{b, "Dune", {}}});
        // No value is converted: the text "true" does not count as true, and a single object does
        // not count as a list of one. Each field falls back on its own, and the valid status is
        // kept.
        QTest::newRow("mistyped keys")
            << QJsonObject{{"status", "found"}, {"message", 5}, {"auto", true}, {"author_matched", "true"},
                           {"candidates", exact}}
            << resolutionOf(S::Found);
        // Bad elements keep their place instead of being dropped: three go in and three come out.
        // 7 and "x" become empty candidates, and the middle one loses its numeric path but keeps
        // "Dune". The number 1 does not count as true for "author_matched".
        QTest::newRow("odd candidates: each one, empty where not a text")
            << QJsonObject{{"status", "found"}, {"author_matched", 1},
                           {"candidates", QJsonArray{7, QJsonObject{{"path", 3}, {"title", "Dune"}}, "x"}}}
            << resolutionOf(S::Found, {}, -1, {}, false, {{}, {{}, "Dune", {}}, {}});
        QTest::newRow("missing with its size") << missing(3145728) << resolutionOf(S::Missing, noMatch, 3145728);
        QTest::newRow("size of nothing") << missing(0) << resolutionOf(S::Missing, noMatch, 0);
        QTest::newRow("size unknown") << missing(-1) << resolutionOf(S::Missing, noMatch, -1);
        // A fraction is cut, not rounded: 2048.9 gives 2048, where rounding would give 2049.
        QTest::newRow("size with a fraction") << missing(2048.9) << resolutionOf(S::Missing, noMatch, 2048);
        // Cutting -0.5 towards zero would give 0, which reads as a size of nothing. The row
        // demands -1, so even a tiny negative size stays unknown.
        QTest::newRow("size just below 0") << missing(-0.5) << resolutionOf(S::Missing, noMatch, -1);
        QTest::newRow("size beyond 2^53") << missing(beyond53) << resolutionOf(S::Missing, noMatch, beyond53);
        // 1e30 is far above the qint64 limit of about 9.2e18, where a plain cast has no defined
        // result. The expected value is 0, not the -1 used for a missing size.
        QTest::newRow("size beyond 64 bits") << missing(1e30) << resolutionOf(S::Missing, noMatch, 0);
        // Digits inside a text are not parsed, so "2048" counts as no size at all.
        QTest::newRow("size as text") << missing("2048") << resolutionOf(S::Missing, noMatch, -1);
        QTest::newRow("missing without a size") << QJsonObject{{"status", "missing"}, {"message", noMatch}}
                                                << resolutionOf(S::Missing, noMatch, -1);
        // The -1 in the reply is its "code", which the resolution does not compare. The expected
        // sizeBytes is also -1, but only because "size_bytes" is absent.
        QTest::newRow("failed")
            << QJsonObject{{"status", "failed"}, {"message", "Kobo is sleeping or unreachable"}, {"code", -1}}
            << resolutionOf(S::Failed, QStringLiteral("Kobo is sleeping or unreachable"));
        QTest::newRow("nothing") << QJsonObject() << resolutionOf(S::Other);
    }

    void resolution()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(KoboResolution, expected);
        const KoboResolution resolution = KoboResolution::fromReply(reply);
        // QCOMPARE leaves the slot at the first mismatch, so the status comes first: a wrong one
        // explains most differences in the fields after it.
        QCOMPARE(resolution.status, expected.status);
        QCOMPARE(resolution.message, expected.message);
        QCOMPARE(resolution.sizeBytes, expected.sizeBytes);
        QCOMPARE(resolution.autoPath, expected.autoPath);
        QCOMPARE(resolution.authorMatched, expected.authorMatched);
        QCOMPARE(fields(resolution.candidates), fields(expected.candidates));
    }

    void outcome_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<KoboOutcome>("expected");
        using S = KoboStatus;
        const QString a = QStringLiteral("/mnt/onboard/a b.epub");
        const QString notFound = QStringLiteral("Failed to open on Kobo: not found: ") + a;
        // A reply without "code" must give 0, the default in outcomeOf().
        QTest::newRow("opened") << QJsonObject{{"status", "opened"}, {"path", a}, {"output", "launched: " + a}}
                                << outcomeOf(S::Opened, a, "launched: " + a);
        QTest::newRow("failed") << QJsonObject{{"status", "failed"}, {"message", notFound}, {"code", 1}}
                                << outcomeOf(S::Failed, {}, {}, notFound, 1);
        // A code of -1 has to come through as it is, distinct from the fallback 0 that the next
        // row demands for a code given as text.
        QTest::newRow("the failure object") << QJsonObject{{"status", "failed"}, {"message", ""}, {"code", -1}}
                                            << outcomeOf(S::Failed, {}, {}, {}, -1);
        QTest::newRow("mistyped keys")
            << QJsonObject{{"status", "failed"}, {"message", 7}, {"path", true}, {"output", QJsonArray{"x"}},
                           {"code", "1"}}
            << outcomeOf(S::Failed);
        // Unlike a size, a code is not cut to a whole number: 1.5 gives the fallback 0, not 1.
        QTest::newRow("code with a fraction") << QJsonObject{{"status", "failed"}, {"code", 1.5}}
                                              << outcomeOf(S::Failed);
        QTest::newRow("nothing") << QJsonObject() << outcomeOf(S::Other);
    }

    void outcome()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(KoboOutcome, expected);
        const KoboOutcome outcome = KoboOutcome::fromReply(reply);
        QCOMPARE(outcome.status, expected.status);
        QCOMPARE(outcome.path, expected.path);
        QCOMPARE(outcome.output, expected.output);
        QCOMPARE(outcome.message, expected.message);
        QCOMPARE(outcome.code, expected.code);
    }

    // "installed" is the core's word alone: output that says "ok" beside a
    // failed run is not read again here.
    void handoffCheck_data()
    {
        // The two flags are separate answers. A run that worked but found nothing is neither
        // failed nor installed, as in the row "missing", so a caller cannot take one flag as the
        // opposite of the other.
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << QJsonObject{{"code", 0}, {"installed", true}, {"output", "ok"}} << false << true;
        QTest::newRow("missing") << QJsonObject{{"code", 0}, {"installed", false}, {"output", "missing"}} << false
                                 << false;
        // Without a code the check counts as failed, although KoboOutcome reads the same gap as 0.
        // A plain read with fallback 0 would turn this row into a success.
        QTest::newRow("no code") << QJsonObject{{"installed", false}, {"output", "missing"}} << true << false;
        QTest::newRow("login failed, ok in its text")
            << QJsonObject{{"code", 255}, {"installed", false}, {"output", "ok.invalid refused"}} << true << false;
        // The text "0" and the fraction 0.5 are not whole numbers, so neither may pass as exit
        // code 0. Cutting 0.5 to 0 would hide the failure.
        QTest::newRow("code as text") << QJsonObject{{"code", "0"}, {"installed", false}} << true << false;
        QTest::newRow("code with a fraction") << QJsonObject{{"code", 0.5}, {"installed", false}} << true << false;
        // A mistyped "installed" reads as false but does not make the run itself failed, since the
        // code is a proper 0.
        QTest::newRow("installed as text") << QJsonObject{{"code", 0}, {"installed", "true"}} << false << false;
        // Code 0 alone would look like a finished run, so the failure has to show from the rest of
        // the reply: the status "failed" or the absent "installed".
        QTest::newRow("the failure object")
            << QJsonObject{{"status", "failed"}, {"message", "not configured: Kobo IP"}, {"code", 0}} << true << false;
    }

    void handoffCheck()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, failed);
        QFETCH(bool, installed);
        const HandoffCheckReply check = HandoffCheckReply::fromReply(reply);
        QCOMPARE(check.failed, failed);
        QCOMPARE(check.installed, installed);
    }

    void handoffInstall_data()
    {
        // The change from a to b falls exactly at 120, so a cut one character too long would show
        // a b, and one too short would lack an a.
        const QString long300 = QString(120, QLatin1Char('a')) + QString(180, QLatin1Char('b'));
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<HandoffInstallReply::State>("state");
        QTest::addColumn<QString>("detail");
        using State = HandoffInstallReply::State;
        // On success the detail stays empty even though the reply has output, so "ok" is never
        // shown as an explanation.
        QTest::newRow("installed") << QJsonObject{{"state", "installed"}, {"output", "ok"}} << State::Installed << "";
        QTest::newRow("already") << QJsonObject{{"state", "already"}, {"output", "ok"}} << State::Already << "";
        // With the status "failed" the detail is the message, and the output "x" beside it is
        // passed over.
        QTest::newRow("failed call: its message, 120 kept")
            << QJsonObject{{"status", "failed"}, {"message", long300}, {"output", "x"}, {"code", -1}} << State::Failed
            << long300.left(120);
        // The choice is the other way round here: no failed status, but an unknown state, so the
        // detail is the output and the message "x" is passed over. An unknown state counts as
        // Failed.
        QTest::newRow("another state: the output")
            << QJsonObject{{"state", "half"}, {"output", "mkdir: can't create"}, {"message", "x"}} << State::Failed
            << "mkdir: can't create";
        QTest::newRow("nothing") << QJsonObject() << State::Failed << "";
    }

    void handoffInstall()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(HandoffInstallReply::State, state);
        QFETCH(QString, detail);
        const HandoffInstallReply install = HandoffInstallReply::fromReply(reply);
        QCOMPARE(install.state, state);
        // done() has to hold for both Installed and Already, so a fix that was there before counts
        // as success too.
        QCOMPARE(install.done(), state != HandoffInstallReply::State::Failed);
        QCOMPARE(install.detail, detail);
    }

    void syncProgress_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("connMs");
        // Of the three timings just "t_conn_ms" is compared; the other two are there as they would
        // be in a full reply.
        QTest::newRow("counts")
            << QJsonObject{{"done", 524288}, {"total", 3145728}, {"t_conn_ms", 40}, {"t_auth_ms", 9}, {"t_xfer_ms", 800}}
            << qint64(524288) << qint64(3145728) << 40.0;
        // The two counters differ by 1, a gap that is lost if either goes through a double, since
        // both would then read as 2^60.
        QTest::newRow("beyond 2^53") << QJsonObject{{"done", qint64(1) << 60}, {"total", (qint64(1) << 60) + 1}}
                                     << (qint64(1) << 60) << ((qint64(1) << 60) + 1) << 0.0;
        // The byte counters are cut to 10 and 20, while connMs is a double and keeps its 1.5.
        QTest::newRow("fractions truncated") << QJsonObject{{"done", 10.9}, {"total", 20.2}, {"t_conn_ms", 1.5}}
                                             << qint64(10) << qint64(20) << 1.5;
        // A missing total gives 0, not the -1 a resolution uses for an unknown size, so code that
        // divides by the total has to expect 0.
        QTest::newRow("texts and gaps") << QJsonObject{{"done", "5"}, {"t_conn_ms", "7"}} << qint64(0) << qint64(0)
                                        << 0.0;
        // Values too large in either direction give 0 instead of sticking at the nearest limit.
        QTest::newRow("out of range") << QJsonObject{{"done", 1e30}, {"total", -1e30}} << qint64(0) << qint64(0)
                                      << 0.0;
        QTest::newRow("the failure object") << QJsonObject{{"status", "failed"}, {"message", "x"}, {"code", -1}}
                                            << qint64(0) << qint64(0) << 0.0;
    }

    void syncProgress()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(double, connMs);
        const SyncProgress progress = SyncProgress::fromReply(reply);
        QCOMPARE(progress.done, done);
        QCOMPARE(progress.total, total);
        QCOMPARE(progress.connMs, connMs);
    }
};

// Q_OBJECT stands in a .cpp file, so the generated moc code has to be included here, after the
// class it describes.
QTEST_MAIN(ReaderRepliesTest)
#include "reader_replies_test.moc"
