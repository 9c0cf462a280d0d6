// Read on Kobo through the store, with the real core, against the stand-in
// reader that scripts/with-reader-sshd starts beside this test: which reader
// is used, the stacking-fix question, a book found and opened in KOReader, a
// missing one, a reader that cannot be reached or logged in to, the titles
// that overlapping requests report, and a copy that cannot start.

#include <QApplication>
#include <QFileInfo>
#include <QtTest>

#include <memory>

#include "core/reader_calls.h"
#include "core/reader_replies.h"
#include "support/reader_test_bench.h"

namespace {

const QString kHobbitTitle = QStringLiteral("The Hobbit");
const QString kHobbitAuthor = QStringLiteral("J. R. R. Tolkien");
constexpr qint64 kHobbit = 1;
constexpr qint64 kFellowship = 2;
constexpr qint64 kDune = 6;
constexpr int kReaderMs = ReaderTestBench::kReaderMs;

const QString kNoReader = QStringLiteral("Kobo IP not set — enter it in Settings → Kobo");

QString looking(const QString &title)
{
    return QStringLiteral("Looking for “%1” on Kobo…").arg(title);
}

// The store's e-reader reports in order: statuses as "text" or "text [ok]".
class ReaderLog : public QObject
{
public:
    explicit ReaderLog(ShelvixStore &store)
    {
        connect(&store, &ShelvixStore::statusChanged, this, [this](const QString &text, bool kobo, bool ok) {
            if (!kobo)
                nonReader << text;
            statuses << (ok ? text + QStringLiteral(" [ok]") : text);
        });
        connect(&store, &ShelvixStore::handoffOffer, this, [this](const QString &ip) { offers << ip; });
        connect(&store, &ShelvixStore::koboResolved, this,
                [this](const KoboResolution &r) { resolutions << r; });
        connect(&store, &ShelvixStore::koboOutcome, this, [this](const KoboOutcome &o) { outcomes << o; });
        connect(&store, &ShelvixStore::koboProgress, this,
                [this](const QString &title, qlonglong done, qlonglong total) {
                    progress << QStringLiteral("%1 %2/%3").arg(title).arg(done).arg(total);
                });
    }
    QStringList statuses;
    QStringList nonReader;
    QStringList offers;
    QList<KoboResolution> resolutions;
    QList<KoboOutcome> outcomes;
    QStringList progress;
};

bool savedHandoffSettled()
{
    return AppSettings::load().KoboHandoffPromptDone;
}

// The fix's hook in KOReader's start script, the part that spares instances.
bool fixHooked()
{
    QFile script(TestReader::startScriptPath());
    return script.open(QIODevice::ReadOnly) && script.readAll().contains("koreader-handoff");
}

} // namespace

class StoreReaderTest : public QObject
{
    Q_OBJECT

private:
    ReaderTestBench m_bench;

    std::unique_ptr<ShelvixStore> storeWith(const AppSettings &settings)
    {
        auto store = std::make_unique<ShelvixStore>();
        store->setSettings(settings);
        return store;
    }

    AppSettings readerSettings(bool handoffSettled) const
    {
        return m_bench.settings(handoffSettled);
    }

    // A store whose listed readers and default are the given ones.
    std::unique_ptr<ShelvixStore> storeWithReaders(const QString &defaultIp, const QStringList &listed,
                                                   bool handoffSettled)
    {
        AppSettings s = readerSettings(handoffSettled);
        s.KoboIp = defaultIp;
        s.KoboIps = listed;
        return storeWith(s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = m_bench.setUp();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void init() { m_bench.reset(); }
    void cleanup() { QVERIFY(ReaderTestBench::drain()); }

    // Without a default and with other than one reader listed there is no
    // reader to ask: one status, no call, nothing recorded.
    void noActiveReader_data()
    {
        QTest::addColumn<QString>("defaultIp");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("none listed") << "" << QStringList();
        QTest::newRow("two, no default") << "" << QStringList{"127.0.0.1", "10.9.9.9"};
        QTest::newRow("two, a blank default") << "  " << QStringList{"127.0.0.1", "10.9.9.9"};
    }

    void noActiveReader()
    {
        QFETCH(QString, defaultIp);
        QFETCH(QStringList, listed);
        auto store = storeWithReaders(defaultIp, listed, false);
        ReaderLog log(*store);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        store->openKoboPath(TestReader::readerPath(kHobbitOnReader));
        QCOMPARE(log.statuses, (QStringList{kNoReader, kNoReader}));
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QTest::qWait(100);
        QCOMPARE(log.statuses.size(), 2);
        QVERIFY(!store->settings().KoboHandoffPromptDone);
        QVERIFY(!QFile::exists(AppSettings::settingsPath()));
    }

    // The default, trimmed; else the only reader listed, trimmed.
    void activeReader_data()
    {
        QTest::addColumn<QString>("defaultIp");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("the only one listed") << "" << QStringList{" 127.0.0.1 "};
        QTest::newRow("the default of two") << " 127.0.0.1 " << QStringList{"10.9.9.9", "127.0.0.1"};
    }

    void activeReader()
    {
        QFETCH(QString, defaultIp);
        QFETCH(QStringList, listed);
        const QString hobbit = TestReader::put(kHobbitOnReader);
        auto store = storeWithReaders(defaultIp, listed, true);
        ReaderLog log(*store);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 1, kReaderMs);
        QCOMPARE(log.statuses, QStringList{looking(kHobbitTitle)});
        QCOMPARE(log.resolutions.first().autoPath, hobbit);
    }

    // Found where it is expected: the window opens the file the look-up
    // names, and KOReader is started on it.
    void foundBookOpensInKoreader()
    {
        const QString hobbit = TestReader::put(kHobbitOnReader);
        auto store = storeWith(readerSettings(true));
        ReaderLog log(*store);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 1, kReaderMs);
        const KoboResolution found = log.resolutions.first();
        QCOMPARE(found.status, KoboStatus::Found);
        QCOMPARE(found.autoPath, hobbit);

        store->openKoboPath(hobbit);
        QTRY_COMPARE_WITH_TIMEOUT(log.outcomes.size(), 1, kReaderMs);
        QCOMPARE(log.statuses, (QStringList{looking(kHobbitTitle), QStringLiteral("Opening “The Hobbit” on Kobo…"),
                                            QStringLiteral("Opened on Kobo: The Hobbit [ok]")}));
        QCOMPARE(log.outcomes.first().status, KoboStatus::Opened);
        QCOMPARE(log.outcomes.first().path, hobbit);
        QCOMPARE(TestReader::koreaderLog(), TestReader::openedLine(hobbit));
        QVERIFY(log.nonReader.isEmpty());

        // A file that is gone: the core's message, and KOReader is not started.
        const QString gone = TestReader::readerPath(QStringLiteral("gone.epub"));
        store->openKoboPath(gone);
        QTRY_COMPARE_WITH_TIMEOUT(log.outcomes.size(), 2, kReaderMs);
        QCOMPARE(log.outcomes.last().message, QStringLiteral("Failed to open on Kobo: not found: ") + gone);
        QCOMPARE(log.statuses.last(), QStringLiteral("Kobo failed: Failed to open on Kobo: not found: ") + gone);
        QCOMPARE(TestReader::koreaderLog(), TestReader::openedLine(hobbit));
    }

    // Not on the reader, which holds other books: the store says so with the
    // title and hands on the library EPUB's size for the copy question.
    void missingBookComesWithItsSize()
    {
        TestReader::put(kDuneOnReader);
        auto store = storeWith(readerSettings(true));
        ReaderLog log(*store);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 1, kReaderMs);
        const KoboResolution missing = log.resolutions.first();
        QCOMPARE(missing.status, KoboStatus::Missing);
        const QFileInfo epub = m_bench.hobbitEpub();
        QCOMPARE(missing.sizeBytes, epub.size());
        QVERIFY2(missing.message.startsWith(QStringLiteral("No match for \"The Hobbit\"")), qPrintable(missing.message));
        QCOMPARE(log.statuses, (QStringList{looking(kHobbitTitle), QStringLiteral("Not on Kobo: The Hobbit")}));
    }

    // A reader that cannot be woken or logged in to: the check fails, which
    // settles the question without asking; the look-up fails with the core's
    // message, cut to 160.
    void unreachableOrRefused_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message"); // its start
        QTest::newRow("wrong password")
            << "127.0.0.1" << "not the reader's"
            << "SSH auth failed for 127.0.0.1 (password rejected) — check Settings → Kobo.";
        QTest::newRow("nothing listening")
            << "127.0.0.2" << "x" << "Kobo is sleeping or unreachable at 127.0.0.2 — press power button to wake";
        // Refused by the boundary before any run; its text holds "ok", and
        // that is no installed fix.
        QTest::newRow("a name, ok in it") << "ok.invalid" << "x" << "bad kobo ip: ok.invalid";
    }

    void unreachableOrRefused()
    {
        QFETCH(QString, ip);
        QFETCH(QString, password);
        QFETCH(QString, message);
        AppSettings s = readerSettings(false);
        s.KoboIp = ip;
        s.KoboIps = {ip};
        s.setKoboPassword(ip, password);
        auto store = storeWith(s);
        ReaderLog log(*store);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 1, kReaderMs);
        const KoboResolution failed = log.resolutions.first();
        QCOMPARE(failed.status, KoboStatus::Failed);
        const QString said = failed.message;
        QVERIFY2(said.startsWith(message), qPrintable(said));
        QCOMPARE(log.statuses, (QStringList{QStringLiteral("Checking Kobo stacking fix…"), looking(kHobbitTitle),
                                            QStringLiteral("Kobo failed: ") + said.left(160)}));
        QVERIFY(log.offers.isEmpty());
        QVERIFY(store->settings().KoboHandoffPromptDone);
        QVERIFY(savedHandoffSettled());
    }

    // The question before the first look-up, by what the reader holds and
    // what the user answers. The book is looked up after every ending.
    void stackingFixQuestion_data()
    {
        QTest::addColumn<QString>("reader"); // "plain", "fixed" or "no start script"
        QTest::addColumn<QString>("answer"); // "", "install" or "not now"
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("fixOnReader");
        const QString checking = QStringLiteral("Checking Kobo stacking fix…");
        const QString installing = QStringLiteral("Installing Kobo stacking fix…");
        QTest::newRow("install") << "plain" << "install"
                                 << QStringList{checking, installing, QStringLiteral("Stacking fix installed [ok]"),
                                                looking(kHobbitTitle)}
                                 << true;
        QTest::newRow("not now") << "plain" << "not now" << QStringList{checking, looking(kHobbitTitle)} << false;
        QTest::newRow("already there: no question")
            << "fixed" << "" << QStringList{checking, looking(kHobbitTitle)} << true;
        QTest::newRow("an install that fails")
            << "no start script" << "install"
            << QStringList{checking, installing,
                           QStringLiteral("Stacking fix install failed: handoff verify failed: missing"),
                           looking(kHobbitTitle)}
            << false;
    }

    void stackingFixQuestion()
    {
        QFETCH(QString, reader);
        QFETCH(QString, answer);
        QFETCH(QStringList, statuses);
        QFETCH(bool, fixOnReader);
        TestReader::put(kHobbitOnReader);
        if (reader == QLatin1String("fixed"))
            QCOMPARE(koboHandoffEnsure(QLatin1String(TestReader::kIp), TestReader::password())
                         .value(QLatin1String("state")).toString(),
                     QStringLiteral("installed"));
        if (reader == QLatin1String("no start script"))
            QVERIFY(QFile::remove(TestReader::startScriptPath()));

        auto store = storeWith(readerSettings(false));
        ReaderLog log(*store);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        if (!answer.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(log.offers, QStringList{QLatin1String(TestReader::kIp)}, kReaderMs);
            // The question is open: no look-up yet, nothing settled.
            QCOMPARE(log.statuses, QStringList{statuses.first()});
            QVERIFY(!store->settings().KoboHandoffPromptDone);
            store->answerHandoff(answer == QLatin1String("install"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 1, kReaderMs);
        QCOMPARE(log.statuses, statuses);
        QCOMPARE(log.offers.size(), answer.isEmpty() ? 0 : 1);
        QCOMPARE(log.resolutions.first().status, KoboStatus::Found);
        QCOMPARE(fixHooked(), fixOnReader);
        QVERIFY(store->settings().KoboHandoffPromptDone);
        QVERIFY(savedHandoffSettled());

        // Settled: an answer nobody asked for does nothing, and the next book
        // is looked up at once.
        log.statuses.clear();
        store->answerHandoff(true);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 2, kReaderMs);
        QCOMPARE(log.statuses, QStringList{looking(kHobbitTitle)});
        QCOMPARE(fixHooked(), fixOnReader);
    }

    // While the question is open, a second book goes straight to its
    // look-up; the first waits for the answer.
    void aSecondBookDuringTheQuestionIsLookedUpAtOnce()
    {
        TestReader::put(kHobbitOnReader);
        TestReader::put(kDuneOnReader);
        auto store = storeWith(readerSettings(false));
        ReaderLog log(*store);
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        store->openOnKobo(kDune, QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
        QTRY_COMPARE_WITH_TIMEOUT(log.offers.size(), 1, kReaderMs);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 1, kReaderMs);
        QCOMPARE(log.resolutions.first().autoPath, TestReader::readerPath(kDuneOnReader));
        QCOMPARE(log.statuses, (QStringList{QStringLiteral("Checking Kobo stacking fix…"), looking(QStringLiteral("Dune"))}));

        store->answerHandoff(false);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 2, kReaderMs);
        QCOMPARE(log.resolutions.last().autoPath, TestReader::readerPath(kHobbitOnReader));
        QCOMPARE(log.statuses.last(), looking(kHobbitTitle));
        QCOMPARE(log.offers.size(), 1);
    }

    // A missing book is reported with the title of the latest look-up; an
    // open reports the title that was current when it started.
    void titlesOfOverlappingRequests()
    {
        TestReader::put(kDuneOnReader);
        auto store = storeWith(readerSettings(true));
        ReaderLog log(*store);
        const QString fellowship = QStringLiteral("The Fellowship of the Ring");
        store->openOnKobo(kHobbit, kHobbitTitle, kHobbitAuthor);
        store->openOnKobo(kFellowship, fellowship, kHobbitAuthor);
        QTRY_COMPARE_WITH_TIMEOUT(log.resolutions.size(), 2, kReaderMs);
        QCOMPARE(log.statuses.mid(2), (QStringList{QStringLiteral("Not on Kobo: ") + fellowship,
                                                   QStringLiteral("Not on Kobo: ") + fellowship}));

        log.statuses.clear();
        store->openKoboPath(TestReader::readerPath(kDuneOnReader));
        store->openOnKobo(kDune, QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
        QTRY_COMPARE_WITH_TIMEOUT(log.outcomes.size(), 1, kReaderMs);
        QVERIFY2(log.statuses.contains(QStringLiteral("Opened on Kobo: ") + fellowship + QStringLiteral(" [ok]")),
                 qPrintable(log.statuses.join(QLatin1Char('|'))));
        QCOMPARE(log.statuses.first(), QStringLiteral("Opening “%1” on Kobo…").arg(fellowship));
    }

    // A copy the core does not start (no reader to copy to) ends like any
    // failed copy: its status, one "kobo" line with the counters read after
    // it, its outcome, and the poll stops.
    void aCopyThatCannotStartIsReportedAndLogged()
    {
        auto store = storeWithReaders(QString(), QStringList(), true);
        ReaderLog log(*store);
        const QString logBefore = errorLogText();
        store->syncOnKobo(kHobbit, kHobbitTitle);
        QCOMPARE(log.statuses, QStringList{QStringLiteral("Syncing “The Hobbit” to Kobo…")});
        QCOMPARE(log.progress, QStringList{QStringLiteral("The Hobbit 0/0")});
        QTRY_COMPARE_WITH_TIMEOUT(log.outcomes.size(), 1, kReaderMs);

        const KoboOutcome outcome = log.outcomes.first();
        QCOMPARE(outcome.status, KoboStatus::Failed);
        const QString message = outcome.message;
        QVERIFY(!message.isEmpty());
        QCOMPARE(log.statuses.last(), QStringLiteral("Kobo failed: ") + message.left(160));

        const SyncProgress after = SyncProgress::fromReply(koboSyncProgress());
        const auto secs = [](double ms) { return QString::number(ms / 1000.0, 'f', 1); };
        const QString line = QStringLiteral("[kobo] sync \"The Hobbit\" failed at %1/%2 bytes phases conn=%3s auth=%4s xfer=%5s: %6")
                                 .arg(QString::number(after.done), QString::number(after.total), secs(after.connMs),
                                      secs(after.authMs), secs(after.xferMs), message.left(160));
        const QString added = errorLogText().mid(logBefore.size());
        QCOMPARE(added.count(QStringLiteral("[kobo]")), 1);
        QVERIFY2(added.contains(line), qPrintable(added));

        const int reports = log.progress.size();
        QTest::qWait(1200);
        QCOMPARE(log.progress.size(), reports);
    }
};

SHELVIX_READER_TEST_MAIN(StoreReaderTest, false)

#include "store_reader_test.moc"
