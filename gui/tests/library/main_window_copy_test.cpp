// The copy of a missing book to the reader, end to end, with the real store
// and core against the stand-in reader that scripts/with-reader-sshd starts
// beside this test: "📖 Read on Kobo" in the details, the copy question, the
// progress in the dialog, and the book opened in KOReader, the copy equal to
// the library's EPUB byte for byte; and a second copy asked for while one
// runs, which the core refuses with its own message.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

#include "core/reader_replies.h"
#include "library/book_info_dialog.h"
#include "support/modal_script.h"
#include "support/reader_test_bench.h"
#include "support/window_test_support.h"

namespace {

const QString kHobbit = QStringLiteral("The Hobbit");
constexpr qint64 kHobbitId = 1;
const QString kRead = QStringLiteral("📖 Read on Kobo");
constexpr int kCopyMs = 120000;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The details dialog's bar as the test sees it: "hidden", "busy" or
// "value/1000".
QString detailsBar()
{
    auto *dialog = qobject_cast<BookInfoDialog *>(QApplication::activeModalWidget());
    auto *bar = dialog ? dialog->findChild<QProgressBar *>() : nullptr;
    if (!bar || bar->isHidden())
        return QStringLiteral("hidden");
    if (bar->maximum() == 0)
        return QStringLiteral("busy");
    return QStringLiteral("%1/%2").arg(bar->value()).arg(bar->maximum());
}

struct Report
{
    QString title;
    qint64 done = 0;
    qint64 total = 0;
    QString bar; // the details' bar right after the report
};

} // namespace

class MainWindowCopyTest : public QObject
{
    Q_OBJECT

private:
    ReaderTestBench m_bench;

    // The library's Hobbit made `bytes` long, so the copy lasts past a few
    // progress polls, and its size recorded as Calibre would (the copy
    // question shows the recorded size). The copy moves the file's bytes;
    // nothing reads them as an EPUB on the way.
    void growHobbit(qint64 bytes) const
    {
        const QString database = QDir(m_bench.hobbitEpub().filePath() + QStringLiteral("/../../..")).filePath(
            QStringLiteral("metadata.db"));
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"),
                     {QDir::cleanPath(database),
                      QStringLiteral("UPDATE data SET uncompressed_size = %1 WHERE book = 1 AND format = 'EPUB'")
                          .arg(bytes)});
        QVERIFY(sqlite.waitForFinished(10000));
        QCOMPARE(sqlite.exitCode(), 0);
        QByteArray data(bytes, Qt::Uninitialized);
        QRandomGenerator generator(17);
        for (qint64 i = 0; i < bytes; ++i)
            data[i] = char(generator.bounded(256));
        QFile epub(m_bench.hobbitEpub().filePath());
        QVERIFY(epub.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(epub.write(data), bytes);
    }

    QString predictedPath() const { return TestReader::readerPath(kHobbitOnReader); }
    QString predictedLocal() const { return TestReader::onboard() + QLatin1Char('/') + kHobbitOnReader; }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = m_bench.setUp();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void init() { m_bench.reset(); }
    void cleanup() { QVERIFY(ReaderTestBench::drain()); }

    // Read on Kobo -> "Not on Kobo" -> OK -> the copy with its progress ->
    // opened, the details closed by the success.
    void readOnKoboCopiesAMissingBookAndOpensIt()
    {
        growHobbit(3 * 1048576 + 12345);
        const QByteArray library = readAll(m_bench.hobbitEpub().filePath());
        TestReader::put(kDuneOnReader); // the reader holds other books

        auto w = loadedWindow(m_bench.keyLoginSettings(true));
        QVERIFY(w);
        ShelvixStore &store = w->storeForTest();
        QSignalSpy statuses(&store, &ShelvixStore::statusChanged);
        QSignalSpy outcomes(&store, &ShelvixStore::koboOutcome);
        QList<Report> reports;
        // Queued: the dialog's own slot runs first, so the bar read is the one it set.
        connect(&store, &ShelvixStore::koboProgress, this,
                [&reports](const QString &title, qlonglong done, qlonglong total) {
                    reports << Report{title, done, total, QString()};
                    QTimer::singleShot(0, qApp, [&reports, n = reports.size() - 1] { reports[n].bar = detailsBar(); });
                });
        // A failed copy leaves the details open, and the test waits outside
        // their event loop: close them so the failure is reported.
        connect(&store, &ShelvixStore::koboOutcome, this, [](const KoboOutcome &o) {
            if (o.status != KoboStatus::Opened)
                QTimer::singleShot(300, qApp, [] {
                    if (auto *d = qobject_cast<BookInfoDialog *>(QApplication::activeModalWidget()))
                        d->reject();
                });
        });
        const QString logBefore = errorLogText();

        ModalScript script;
        script.steps << clickButton(kRead) << clickStandard(QMessageBox::Ok);
        clickRow(*w, rowOf(*w, kHobbit));

        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, kCopyMs);
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<BookInfoDialog *>(QApplication::activeModalWidget()), kCopyMs);
        const KoboOutcome outcome = outcomes.first().first().value<KoboOutcome>();
        QVERIFY2(outcome.status == KoboStatus::Opened, qPrintable(outcome.message));
        QCOMPARE(outcome.path, predictedPath());

        QCOMPARE(script.shown.size(), 2);
        QCOMPARE(script.shown.at(1).title, QStringLiteral("Not on Kobo"));
        QVERIFY2(script.shown.at(1).text.endsWith(QStringLiteral("\n\nSync this 3.0 MB book to Kobo via WiFi?")),
                 qPrintable(script.shown.at(1).text));

        // The copy is the library's file, and KOReader was asked to open it.
        QCOMPARE(readAll(predictedLocal()), library);
        QCOMPARE(TestReader::koreaderLog(), TestReader::openedLine(predictedPath()));

        // Progress: at once with nothing known, then the polls, counting up
        // to the file's size, each shown in the details while they were open.
        QVERIFY(reports.size() >= 3);
        QCOMPARE(reports.first().title, kHobbit);
        QCOMPARE(reports.first().done, 0);
        QCOMPARE(reports.first().total, 0);
        QCOMPARE(reports.first().bar, QStringLiteral("busy"));
        qint64 last = 0;
        bool counted = false;
        for (const Report &r : reports) {
            QCOMPARE(r.title, kHobbit);
            QVERIFY(r.done >= last);
            last = r.done;
            if (r.total > 0) {
                QCOMPARE(r.total, qint64(library.size()));
                QVERIFY(r.done <= r.total);
                counted = counted || (r.done > 0 && r.done < r.total && r.bar.endsWith(QLatin1String("/1000")));
            }
        }
        QVERIFY2(counted, "no report of a copy under way reached the details");

        QStringList texts;
        for (const QList<QVariant> &status : statuses)
            texts << status.at(0).toString();
        QCOMPARE(texts.mid(texts.indexOf(QStringLiteral("Syncing “The Hobbit” to Kobo…"))),
                 (QStringList{QStringLiteral("Syncing “The Hobbit” to Kobo…"), QStringLiteral("Opened on Kobo: The Hobbit")}));

        // One log line of the opened form, with the whole size.
        const QString added = errorLogText().mid(logBefore.size());
        QCOMPARE(added.count(QStringLiteral("[kobo]")), 1);
        const QString size = QString::number(library.size());
        QVERIFY2(added.contains(QStringLiteral("[kobo] sync \"The Hobbit\" opened %1/%1 bytes phases conn=").arg(size)),
                 qPrintable(added));

        // The next look-up finds the copy where the copy put it.
        QSignalSpy resolved(&store, &ShelvixStore::koboResolved);
        store.openOnKobo(kHobbitId, kHobbit, QStringLiteral("J. R. R. Tolkien"));
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 1, kCopyMs);
        QCOMPARE(resolved.first().first().value<KoboResolution>().autoPath, predictedPath());
    }

    // Only one copy at a time: the second is refused with the core's
    // message, shown as it comes, while the first goes on being polled and
    // ends opened.
    void aSecondCopyWhileOneRunsIsRefused()
    {
        growHobbit(6 * 1048576);
        TestReader::put(kDuneOnReader);
        auto store = std::make_unique<ShelvixStore>();
        store->setSettings(m_bench.keyLoginSettings(true));
        QSignalSpy statuses(store.get(), &ShelvixStore::statusChanged);
        QSignalSpy outcomes(store.get(), &ShelvixStore::koboOutcome);
        QList<QPair<int, QString>> progress; // outcomes seen so far, title
        connect(store.get(), &ShelvixStore::koboProgress, this,
                [&](const QString &title) { progress << qMakePair(int(outcomes.size()), title); });

        store->syncOnKobo(kHobbitId, kHobbit);
        QTest::qWait(300);
        store->syncOnKobo(kHobbitId, kHobbit);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, kCopyMs);

        const KoboOutcome refused = outcomes.at(0).first().value<KoboOutcome>();
        const KoboOutcome opened = outcomes.at(1).first().value<KoboOutcome>();
        QCOMPARE(refused.status, KoboStatus::Failed);
        QCOMPARE(opened.status, KoboStatus::Opened);
        const QString message = refused.message;
        QVERIFY(!message.isEmpty());
        QVERIFY(statuses.size() >= 4);
        bool shown = false;
        for (const QList<QVariant> &status : statuses)
            shown = shown || status.at(0).toString() == QStringLiteral("Kobo failed: ") + message.left(160);
        QVERIFY2(shown, qPrintable(message));
        QCOMPARE(statuses.last().at(0).toString(), QStringLiteral("Opened on Kobo: The Hobbit"));

        // The refusal did not stop the running copy's poll.
        bool polledAfterRefusal = false;
        for (const auto &p : progress)
            polledAfterRefusal = polledAfterRefusal || p.first == 1;
        QVERIFY(polledAfterRefusal);
        QCOMPARE(readAll(TestReader::onboard() + QLatin1Char('/') + kHobbitOnReader),
                 readAll(m_bench.hobbitEpub().filePath()));
    }
};

SHELVIX_READER_TEST_MAIN(MainWindowCopyTest, true)

#include "main_window_copy_test.moc"
