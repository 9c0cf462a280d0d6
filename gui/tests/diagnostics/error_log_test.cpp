// errors.log: the line format, the cut at the cap, and appends from many threads.

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <thread>
#include <vector>

#include "diagnostics/error_log.h"
#include "support/settings_test_dirs.h"

namespace {

// Group 1 is the time to the millisecond, group 2 the tag and group 3 the message. The tag may be
// empty, as the "empty tag" row needs, but it cannot hold a closing bracket.
const QRegularExpression kLine(
    QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}) \[([^\]\n]*)\] ([^\n]*)$)"));

// Captures the thread name inside the message, so that concurrentAppendsLandWhole can compare it
// with the tag of the same line.
const QRegularExpression kBody(QStringLiteral(R"(^message \d+ of (thread\d+) padded with text$)"));

QStringList linesOf(const QByteArray &bytes)
{
    // A text that ends in a line feed splits into one empty piece too many: "a\nb\n" gives "a",
    // "b" and "". Only that last piece is dropped, so a blank line elsewhere still counts and
    // fails the size checks. Empty input gives an empty list.
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class ErrorLogTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each data row as well as each plain test, so no row sees an
        // errors.log left by another.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() { m_dir.reset(); }

    void lineFormat_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("writtenTag");
        QTest::addColumn<QString>("writtenMessage");

        QTest::newRow("plain") << "library" << "Load failed: timed out"
                               << "library" << "Load failed: timed out";
        // Each carriage return and each line feed becomes a blank of its own, which is why "\r\n"
        // leaves two blanks before "here".
        QTest::newRow("line breaks become blanks") << "kobo" << "copy\nfailed\r\nhere"
                                                   << "kobo" << "copy failed  here";
        QTest::newRow("blanks trimmed") << " diag\n" << "\r\n  fetch=12ms  \n"
                                        << "diag" << "fetch=12ms";
        QTest::newRow("empty tag") << "" << "message" << "" << "message";
        // Tag and message must not pass through a later arg() call as part of the pattern, or %1
        // and %2 would be replaced.
        QTest::newRow("placeholders kept") << "tag %1" << "Title %1 by %2 at /books/%3"
                                           << "tag %1" << "Title %1 by %2 at /books/%3";
        QTest::newRow("unicode") << "library" << "Bücher — “quoted” 本"
                                 << "library" << "Bücher — “quoted” 本";
    }

    void lineFormat()
    {
        QFETCH(QString, tag);
        QFETCH(QString, message);
        QFETCH(QString, writtenTag);
        QFETCH(QString, writtenMessage);

        // None of these directories exists yet, so the row passes only if the log creates the
        // whole path.
        ErrorLog log(m_dir->path() + "/made/by/the/log");
        log.append(tag, message);

        const QByteArray bytes = readAll(log.filePath());
        QVERIFY(bytes.endsWith('\n'));
        const QStringList lines = linesOf(bytes);
        QCOMPARE(lines.size(), 1);
        const QRegularExpressionMatch m = kLine.match(lines.first());
        QVERIFY2(m.hasMatch(), qPrintable(lines.first()));
        // The pattern checks digits only and would accept month 99; parsing proves that it is a
        // real date and time.
        QVERIFY(QDateTime::fromString(m.captured(1), Qt::ISODateWithMs).isValid());
        QCOMPARE(m.captured(2), writtenTag);
        QCOMPARE(m.captured(3), writtenMessage);
    }

    void appendsAfterEarlierLines()
    {
        const QString path = m_dir->path() + "/errors.log";
        // The earlier line lacks the log's own format, which shows that appending leaves existing
        // content alone whatever it looks like.
        QVERIFY(writeAll(path, "earlier line\n"));
        ErrorLog log(m_dir->path());
        log.append("a", "one");
        log.append("b", "two");
        const QStringList lines = linesOf(readAll(path));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("earlier line"));
        QVERIFY(lines[1].endsWith("[a] one") && lines[2].endsWith("[b] two"));
    }

    void startupLineKeepsTheSourceVerbatim()
    {
        // The source text holds %1 and %2 to show that it is put in last or without arg();
        // otherwise the ending checked below would be changed.
        const QString message = ErrorLog::startupMessage("1.09", "local dir=/books/%1 %2");
        QVERIFY2(message.startsWith(QStringLiteral("Shelvix 1.09 Qt %1 ").arg(qVersion())),
                 qPrintable(message));
        QVERIFY2(message.endsWith(" source local dir=/books/%1 %2"), qPrintable(message));
    }

    void cutAtCap_data()
    {
        QTest::addColumn<qint64>("overshoot");
        QTest::newRow("exactly at the cap stays whole") << qint64(0);
        QTest::newRow("one byte past the cap") << qint64(1);
        QTest::newRow("far past the cap") << qint64(150000);
    }

    // The file holds numbered lines up to the cap; one more append then
    // decides whether it is cut, and the cut must keep exactly the newest
    // 192 KiB that start at a line.
    void cutAtCap()
    {
        QFETCH(qint64, overshoot);
        const qint64 cap = ErrorLog::kDefaultCap;
        QCOMPARE(cap, 262144);
        const QString message = QStringLiteral("newest");
        // "yyyy-MM-ddTHH:mm:ss.zzz [t] newest\n"
        const qint64 appended = 23 + 5 + message.size() + 1;

        // Fills the file so that the append ends exactly at cap + overshoot. The appended line
        // takes 23 + 5 + 6 + 1 = 35 bytes, so with no overshoot 262109 bytes are needed: 4095
        // numbered lines of 64 bytes make 262080, and a pad line of 29 brings the rest.
        QByteArray before;
        for (int n = 0; before.size() + 64 <= cap - appended + overshoot; ++n)
            before += QByteArray::number(n).rightJustified(63, '.') + '\n';
        const qint64 pad = cap - appended + overshoot - before.size();
        if (pad > 0)
            before += QByteArray(pad - 1, 'x') + '\n';
        QCOMPARE(before.size() + appended, cap + overshoot);

        const QString path = m_dir->path() + "/errors.log";
        QVERIFY(writeAll(path, before));
        ErrorLog log(m_dir->path());
        log.append("t", message);

        const QByteArray after = readAll(path);
        const QStringList lines = linesOf(after);
        QVERIFY(kLine.match(lines.last()).hasMatch());
        QVERIFY(lines.last().endsWith("[t] newest"));
        const QByteArray whole = before + lines.last().toUtf8() + '\n';
        if (overshoot == 0) {
            QCOMPARE(after, whole);
            return;
        }
        // Three quarters of the cap remain after a cut, less the line that the boundary falls
        // into.
        const qint64 keep = cap / 4 * 3;
        QCOMPARE(keep, 196608);
        // One byte past the cap, whole has 262145 bytes and the search starts at 65537. The next
        // line feed is at 65599, so the kept part starts at 65600 and has 196545 bytes. Since the
        // search needs a line feed at or after the boundary, the result is always shorter than
        // keep.
        const qsizetype start = whole.indexOf('\n', whole.size() - keep) + 1;
        QCOMPARE(after, whole.mid(start));
        QVERIFY(after.size() < keep);
        QVERIFY(whole.at(start - 1) == '\n');
    }

    void concurrentAppendsLandWhole_data()
    {
        QTest::addColumn<qint64>("cap");
        QTest::newRow("all kept") << ErrorLog::kDefaultCap * 16;
        QTest::newRow("cut while appending") << qint64(8192);
    }

    void concurrentAppendsLandWhole()
    {
        QFETCH(qint64, cap);
        const int threads = 8;
        const int perThread = 300;
        ErrorLog log(m_dir->path(), cap);
        {
            // The threads use log by reference and must be joined before the first check: a
            // failing QVERIFY returns from the function, and destroying a joinable std::thread
            // ends the program.
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&log, t] {
                    for (int i = 0; i < perThread; ++i)
                        log.append(QStringLiteral("thread%1").arg(t),
                                   QStringLiteral("message %1 of thread%2 padded with text")
                                       .arg(i)
                                       .arg(t));
                });
            }
            for (std::thread &w : workers)
                w.join();
        }

        const QByteArray bytes = readAll(log.filePath());
        QVERIFY(bytes.endsWith('\n'));
        QVERIFY(bytes.size() <= cap);
        QSet<QString> seen;
        for (const QString &line : linesOf(bytes)) {
            const QRegularExpressionMatch m = kLine.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // The message belongs to the tag it was written with: no mixed lines.
            const QRegularExpressionMatch body = kBody.match(m.captured(3));
            QVERIFY2(body.hasMatch() && body.captured(1) == m.captured(2), qPrintable(line));
            // Each thread numbers its messages, so all 2400 texts differ and a repeated one means
            // that a line was written twice.
            QVERIFY2(!seen.contains(m.captured(3)), qPrintable(line));
            seen.insert(m.captured(3));
        }
        // A line takes at most 74 bytes, so 100 per line is a generous bound: 240000 bytes hold
        // everything. The 8192 byte cap must lose lines, so there only their form is checked, not
        // their number.
        if (cap > threads * perThread * 100)
            QCOMPARE(seen.size(), threads * perThread);
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ErrorLogTest)
#include "error_log_test.moc"
