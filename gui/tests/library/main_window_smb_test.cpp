// The main window on a library on a real Samba server on the loopback (see
// smb_share_library.h), its password in the credential store: runs under
// with-keyring (see CMakeLists.txt). The window shows the server's books with
// the covers from the share, and after the server's database changed, the
// next activation shows the new content.

#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "library/main_window.h"
#include "support/smb_database_edits.h"
#include "support/smb_share_library.h"
#include "support/store_test_env.h"
#include "support/window_test_support.h"

namespace {

const QString kFolder = QStringLiteral("calibre");

QStringList rowTitles(QAbstractItemModel *model)
{
    QStringList titles;
    for (int row = 0; row < model->rowCount(); ++row)
        titles << model->index(row, 0).data(BookModel::TitleRole).toString();
    titles.sort();
    return titles;
}

bool coverShown(QAbstractItemModel *model, int row)
{
    const QSignalBlocker quiet(model);
    return !model->index(row, 0).data(BookModel::CoverRole).value<QPixmap>().isNull();
}

void sendActivate(MainWindow &w)
{
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &activate);
}

} // namespace

class MainWindowSmbTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreTestEnv> m_env;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(smbServer());
        QVERIFY2(smbServer()->ok(), smbServer()->failure().c_str());
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        QVERIFY(putFixtureLibrary(kFolder));
    }

    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }

    void showsTheServerAndItsChanges()
    {
        AppSettings settings = smbSettings(kFolder);
        settings.CheckForUpdates = false;
        SettingsStatus saved;
        QVERIFY(settings.save(&saved));
        QVERIFY2(saved.passwordError.isEmpty(), qPrintable(saved.passwordError));
        // Only the credential store holds it (its JSON escaped form included).
        QVERIFY(!readText(AppSettings::settingsPath()).contains(kSmbPassword.left(4)));

        MainWindow w;
        w.show();
        QVERIFY(waitIdle(w));
        auto *tiles = part<QListView>(w, "tileView");
        QCOMPARE(part<QStackedWidget>(w, "stack")->currentWidget(), tiles);
        QAbstractItemModel *model = tiles->model();
        QCOMPARE(model->rowCount(), 14);
        QCOMPARE(part<QLabel>(w, "statusLabel")->text(), QStringLiteral("14 books"));

        // The tiles on screen ask for their covers as they are painted; each
        // comes from the cover.jpg in its book's folder on the share.
        const QString prefix = QStringLiteral("smb://%1/books/%2/").arg(smbHost(), kFolder);
        QList<int> withCover, without;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (!tiles->visualRect(index).intersects(tiles->viewport()->rect()))
                continue;
            const QString path = index.data(BookModel::PathRole).toString();
            QVERIFY2(path.startsWith(prefix), qPrintable(path));
            const bool has = QFile::exists(QStringLiteral(SHELVIX_FIXTURES_DIR "/calibre-small/")
                                           + path.mid(prefix.size()) + QStringLiteral("/cover.jpg"));
            (has ? withCover : without) << row;
        }
        QVERIFY(withCover.size() >= 4);
        QVERIFY(QTest::qWaitFor(
            [&] {
                tiles->viewport()->update();
                return std::all_of(withCover.begin(), withCover.end(),
                                   [&](int row) { return coverShown(model, row); });
            },
            30000));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QTest::qWait(200);
        for (int row : without)
            QVERIFY2(!coverShown(model, row), qPrintable(QString::number(row)));

        // One book fewer on the server, and a later time. The window comes
        // back to the front and shows the server's books.
        const QString db = kFolder + QStringLiteral("/metadata.db");
        const QByteArray edited =
            editedDatabase(QStringLiteral("DELETE FROM books WHERE id = 13; VACUUM;"), m_env->root());
        QVERIFY(!edited.isEmpty());
        const QStringList after = titlesIn(edited, m_env->root());
        QCOMPARE(after.size(), 13);
        struct stat before {};
        QVERIFY(::stat(onServer(db).c_str(), &before) == 0);
        QVERIFY(smbServer()->put_file(db.toStdString(), edited.toStdString()));
        QVERIFY(setServerTime(db, before.st_mtim.tv_sec + 60));

        // Started with the window, the rest between probes would keep this
        // activation's probe away.
        StoreTimings timings;
        timings.probeSpacingMs = 0;
        w.storeForTest().setTimingsForTest(timings);
        sendActivate(w);
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(model), after, 30000);
        QVERIFY(waitIdle(w));
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(w, "statusLabel")->text(), QStringLiteral("13 books"), 30000);
        QCOMPARE(part<QStackedWidget>(w, "stack")->currentWidget(), tiles);
    }
};

int main(int argc, char **argv)
{
    return runWithSmbServer<MainWindowSmbTest>(argc, argv);
}

#include "main_window_smb_test.moc"
