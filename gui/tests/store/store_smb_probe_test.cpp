// The store on a library on a real Samba server on the loopback (see
// smb_share_library.h), through the real core: the staleness probe when the
// server's database changes behind the core's copy, and covers read from the
// share.

#include <QMutex>
#include <QPixmap>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

#include "support/smb_database_edits.h"
#include "support/smb_share_library.h"
#include "support/store_test_env.h"

namespace {

const QString kFolder = QStringLiteral("calibre");
// Whole seconds, as the server lists them.
constexpr qint64 kFirstTime = 1700000000;

// Every probe the store made, with the reply the core gave it.
struct ProbeLog
{
    static inline QMutex mutex;
    static inline QList<QJsonObject> replies;
    static inline std::atomic<int> answered{0};

    static QJsonObject probe(const QByteArray &source)
    {
        const QJsonObject reply = StoreCoreCalls::coreProbeStale(source);
        {
            QMutexLocker lock(&mutex);
            replies << reply;
        }
        ++answered;
        return reply;
    }

    static QJsonObject last()
    {
        QMutexLocker lock(&mutex);
        return replies.isEmpty() ? QJsonObject() : replies.last();
    }
};

QStringList sortedTitles(ShelvixStore &store)
{
    QStringList titles = modelTitles(store);
    titles.sort();
    return titles;
}

QStringList libraryLines()
{
    QStringList lines;
    for (const QString &line : errorLogText().split(QLatin1Char('\n')))
        if (line.contains(QLatin1String(" [library] ")))
            lines << line;
    return lines;
}

// Waits until every probe and load task has answered and its answer was handled.
bool settle(ShelvixStore &store)
{
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    return QTest::qWaitFor([&] { return !store.isLoading(); }, 30000)
        && QThreadPool::globalInstance()->waitForDone(30000);
}

bool hasCover(ShelvixStore &store, int row)
{
    // Reading the pixmap role of a miss asks again, so look without asking.
    const QSignalBlocker quiet(store.model());
    return !store.model()->index(row).data(BookModel::CoverRole).value<QPixmap>().isNull();
}

} // namespace

class StoreSmbProbeTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreTestEnv> m_env;
    QByteArray m_original;

    std::unique_ptr<ShelvixStore> smbStore()
    {
        auto store = std::make_unique<ShelvixStore>();
        AppSettings settings = smbSettings(kFolder);
        settings.DiagLogging = true;
        store->setSettings(settings);
        StoreCoreCalls calls = StoreCoreCalls::core();
        calls.probeStale = &ProbeLog::probe;
        store->setCoreCallsForTest(calls);
        // The 30 s rest between probes would keep every probe after the
        // first away.
        StoreTimings timings;
        timings.probeSpacingMs = 0;
        store->setTimingsForTest(timings);
        store->setInitialView(ShelvixStore::Mode::Books, ShelvixStore::Sort::Newest);
        return store;
    }

    // One probe, waited for to its end: its reply from the core.
    QJsonObject probe(ShelvixStore &store)
    {
        const int before = ProbeLog::answered;
        store.probeMetadataStale();
        if (!QTest::qWaitFor([&] { return ProbeLog::answered > before; }, 30000))
            return QJsonObject{{QStringLiteral("test"), QStringLiteral("no answer")}};
        settle(store);
        return ProbeLog::last();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(smbServer());
        QVERIFY2(smbServer()->ok(), smbServer()->failure().c_str());
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        QVERIFY(putFixtureLibrary(kFolder));
        m_original = readFile(QStringLiteral(SHELVIX_FIXTURES_DIR "/calibre-small/metadata.db"));
        QVERIFY(!m_original.isEmpty());
    }

    void init()
    {
        QFile::remove(dataDirPath() + QLatin1String("/errors.log"));
        // Each test starts from the fixture's database on the server.
        QVERIFY(smbServer()->put_file((kFolder + QStringLiteral("/metadata.db")).toStdString(),
                                      m_original.toStdString()));
        QVERIFY(setServerTime(kFolder + QStringLiteral("/metadata.db"), kFirstTime));
    }

    void cleanup()
    {
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        // Neither the password nor its JSON escaped form.
        QVERIFY(!errorLogText().contains(kSmbPassword.left(4)));
        QVERIFY(!traceText().contains(kSmbPassword.left(4)));
    }

    void aChangedServerDatabaseIsFoundAndLoadedFresh_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<qint64>("newTime");
        QTest::addColumn<bool>("sizeChanges");

        // VACUUM keeps this database's size: only the time tells.
        QTest::newRow("a book fewer, a later time")
            << "DELETE FROM books WHERE id = 13; VACUUM;" << kFirstTime + 120 << false;
        // The padding makes the file grow: only the size tells.
        QTest::newRow("a book more, the same time")
            << "INSERT INTO books (title, path, timestamp) VALUES ('Added On The Server', "
               "'Anne Nobody/Added On The Server (15)', '2030-01-01 00:00:00+00:00');"
               "CREATE TABLE padding (x); INSERT INTO padding VALUES (zeroblob(65536));"
            << kFirstTime << true;
        // Not newer, only other.
        QTest::newRow("an older copy put back")
            << "UPDATE books SET title = 'Dune (older copy)' WHERE id = 6;" << kFirstTime - 86400
            << false;
    }

    void aChangedServerDatabaseIsFoundAndLoadedFresh()
    {
        QFETCH(QString, sql);
        QFETCH(qint64, newTime);
        QFETCH(bool, sizeChanges);
        const QString db = kFolder + QStringLiteral("/metadata.db");

        auto store = smbStore();
        QVERIFY(loadAndWait(*store, [&] { store->reload(true); }, 30000));
        const QStringList before = titlesIn(m_original, m_env->root());
        QCOMPARE(before.size(), 14);
        QCOMPARE(sortedTitles(*store), before);
        const QString first = serverStamp(db);

        // Nothing changed: the probe says so and nothing is loaded.
        QSignalSpy loading(store.get(), &ShelvixStore::loadingChanged);
        QJsonObject reply = probe(*store);
        QCOMPARE(reply.value(QLatin1String("ok")).toObject().value(QLatin1String("stale")).toInt(-1), 0);
        QCOMPARE(reply.value(QLatin1String("ok")).toObject().value(QLatin1String("recorded")).toString(),
                 first);
        QCOMPARE(loading.size(), 0);

        const QByteArray edited = editedDatabase(sql, m_env->root());
        QVERIFY(!edited.isEmpty());
        const QStringList after = titlesIn(edited, m_env->root());
        QVERIFY(after != before);
        QVERIFY(smbServer()->put_file(db.toStdString(), edited.toStdString()));
        QVERIFY(setServerTime(db, newTime));
        const QString second = serverStamp(db);
        const auto size = [](const QString &stamp) { return stamp.section(QLatin1Char(':'), 0, 0); };
        QVERIFY2((size(second) != size(first)) == sizeChanges, qPrintable(first + " " + second));
        QVERIFY2(second != first, qPrintable(first));

        reply = probe(*store);
        QCOMPARE(reply.value(QLatin1String("ok")).toObject().value(QLatin1String("stale")).toInt(-1), 1);
        QTRY_COMPARE_WITH_TIMEOUT(loading.size(), 2, 30000);
        QCOMPARE(sortedTitles(*store), after);
        const QStringList lines = libraryLines();
        QVERIFY2(lines.size() == 1
                     && lines.first().endsWith(
                         QStringLiteral("metadata copy stale (was %1, now %2), refreshing").arg(first, second)),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(errorLogText().contains(QStringLiteral("[diag] gen=%1 kind=root fresh=1 ")
                                             .arg(store->loadGeneration())),
                 qPrintable(errorLogText()));

        // The copy now is the server's: the next probe finds nothing.
        reply = probe(*store);
        QCOMPARE(reply.value(QLatin1String("ok")).toObject().value(QLatin1String("stale")).toInt(-1), 0);
        QCOMPARE(reply.value(QLatin1String("ok")).toObject().value(QLatin1String("recorded")).toString(),
                 second);
        QCOMPARE(loading.size(), 2);
        QCOMPARE(libraryLines().size(), 1);
        QCOMPARE(sortedTitles(*store), after);

        // A new store (a restart) starts from the copy and still shows it.
        auto restarted = smbStore();
        QVERIFY(loadAndWait(*restarted, [&] { restarted->reload(); }, 30000));
        QCOMPARE(sortedTitles(*restarted), after);
    }

    // A probe that cannot log in finds nothing to refresh and keeps the view.
    void aProbeThatCannotLogInLeavesTheView()
    {
        auto store = smbStore();
        QVERIFY(loadAndWait(*store, [&] { store->reload(true); }, 30000));
        const QStringList shown = sortedTitles(*store);
        QCOMPARE(shown.size(), 14);

        AppSettings wrong = store->settings();
        wrong.setSmbPassword(smbHost(), QStringLiteral("wrong"));
        store->setSettings(wrong);
        QSignalSpy loading(store.get(), &ShelvixStore::loadingChanged);
        const QJsonObject reply = probe(*store);
        QVERIFY2(reply.contains(QLatin1String("error")),
                 QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
        QVERIFY(!reply.value(QLatin1String("error")).toString().contains(kSmbPassword.left(4)));
        QCOMPARE(loading.size(), 0);
        QCOMPARE(sortedTitles(*store), shown);
        QVERIFY(libraryLines().isEmpty());
    }

    // Covers come from the cover.jpg in each book folder on the share; the
    // books without one (one has its cover inside its book file only, which
    // is not read over the network) stay without.
    void coversFromTheShare()
    {
        QVERIFY(QDir(coverCacheDirPath()).removeRecursively());
        auto store = smbStore();
        QVERIFY(loadAndWait(*store, [&] { store->reload(true); }, 30000));
        BookModel *model = store->model();
        QCOMPARE(model->rowCount(), 14);

        const QString prefix = QStringLiteral("smb://%1/books/%2/").arg(smbHost(), kFolder);
        QList<int> withCover;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString path = model->index(row).data(BookModel::PathRole).toString();
            QVERIFY2(path.startsWith(prefix), qPrintable(path));
            if (QFile::exists(QStringLiteral(SHELVIX_FIXTURES_DIR "/calibre-small/")
                              + path.mid(prefix.size()) + QStringLiteral("/cover.jpg")))
                withCover << row;
        }
        QCOMPARE(withCover.size(), 11);

        // Painted as a view would, again until every cover came: at most a
        // few are fetched at a time, and the rest ask again at their next paint.
        const bool allCame = QTest::qWaitFor(
            [&] {
                for (int row = 0; row < model->rowCount(); ++row)
                    model->index(row).data(BookModel::CoverRole);
                return std::all_of(withCover.begin(), withCover.end(),
                                   [&](int row) { return hasCover(*store, row); });
            },
            30000);
        QVERIFY(allCame);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QTest::qWait(200);
        for (int row = 0; row < model->rowCount(); ++row)
            QCOMPARE(hasCover(*store, row), withCover.contains(row));
        const QImage image =
            model->index(withCover.first()).data(BookModel::CoverRole).value<QPixmap>().toImage();
        QVERIFY(image.width() <= 187 && image.height() <= 240);
        QVERIFY(image.width() > 1 && image.height() > 1);
    }
};

int main(int argc, char **argv)
{
    return runWithSmbServer<StoreSmbProbeTest>(argc, argv);
}

#include "store_smb_probe_test.moc"
