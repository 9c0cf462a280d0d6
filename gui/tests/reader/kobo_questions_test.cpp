// The questions of "Read on Kobo" with the real store and core, beside the
// stand-in reader that scripts/with-reader-sshd starts: a choice between
// copies of one book names each copy's folder on the reader and opens the one
// chosen; the core's and the reader's texts show as typed, markup and all;
// a refused host key is shown whole, with the record's path.

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QtTest>

#include <memory>

#include "reader/kobo_questions.h"
#include "support/modal_script.h"
#include "support/offscreen_screen.h"
#include "support/reader_test_bench.h"
#include "support/settings_test_dirs.h"
#include "support/shown_text.h"

namespace {

constexpr int kReaderMs = ReaderTestBench::kReaderMs;
const QString kTitle = QStringLiteral("The Third Policeman");
const QString kAuthor = QStringLiteral("Flann O'Brien");
const QString kLabel = QStringLiteral("The Third Policeman — Flann O'Brien");
const QString kMarkup = QStringLiteral("<b>x</b>");

// A candidate of the look-up: a file on the reader's storage.
QJsonObject candidate(const QString &onStorage, const QString &title = kTitle, const QString &author = kAuthor)
{
    return {{QStringLiteral("path"), TestReader::readerPath(onStorage)},
            {QStringLiteral("title"), title},
            {QStringLiteral("author"), author}};
}

QJsonObject found(bool authorMatched, const QJsonArray &candidates)
{
    return {{QStringLiteral("status"), QStringLiteral("found")},
            {QStringLiteral("author_matched"), authorMatched},
            {QStringLiteral("candidates"), candidates}};
}

// A button's text as drawn: "&&" is one "&", a single "&" marks a shortcut.
QString drawnButtonText(const QString &text)
{
    QString drawn;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                drawn += text.at(++i);
            continue;
        }
        drawn += text.at(i);
    }
    return drawn;
}

// What one question box showed: its text, and the "Open …" buttons as drawn
// with their tool tips as shown, in the order they were added.
struct Asked
{
    QString title;
    QString text;
    bool selectable = false;
    QStringList opens;
    QStringList tips;
    bool opensWhole = true; // no "Open …" button drawn narrower than its text
};

// Records the box, then clicks the "Open …" button drawn as `click` (none:
// the box is rejected).
ModalScript::Step readBox(Asked *asked, const QString &click = QString())
{
    return [asked, click](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        asked->title = box->windowTitle();
        asked->text = shownText(box);
        asked->selectable = box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
        QAbstractButton *chosen = nullptr;
        // The box orders its buttons by role; the action role keeps the order of adding.
        for (QAbstractButton *b : box->buttons()) {
            if (box->buttonRole(b) != QMessageBox::ActionRole)
                continue;
            asked->opens << drawnButtonText(b->text());
            asked->tips << shownToolTip(b);
            asked->opensWhole = asked->opensWhole && b->width() >= b->sizeHint().width();
            if (asked->opens.last() == click)
                chosen = b;
        }
        if (chosen)
            chosen->click();
        else
            box->reject();
    };
}

} // namespace

class KoboQuestionsTest : public QObject
{
    Q_OBJECT

private:
    ReaderTestBench m_bench;
    std::unique_ptr<ShelvixStore> m_store;
    BookRecord m_book; // the window's selected book, as the questions read it
    std::unique_ptr<KoboQuestions> m_questions;
    QString m_dataHome;

    // The core's answer to the open has come: every status has arrived.
    bool waitForOutcome(QSignalSpy &outcomes) const { return outcomes.wait(kReaderMs) || !outcomes.isEmpty(); }

    // The core's record of the readers' host keys.
    QString hostKeysPath() const
    {
        return m_dataHome + QLatin1String("/marlox/Shelvix/data/kobo_host_keys.json");
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = m_bench.setUp();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // The core's data folder, where the host-key record lies, under a
        // name with markup in it; read by the core at every call.
        m_dataHome = qEnvironmentVariable("XDG_DATA_HOME") + QLatin1Char('/') + kMarkup;
        QVERIFY(QDir().mkpath(m_dataHome));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));

        m_store = storeOn(m_bench.libraryDir());
        m_store->setSettings(m_bench.keyLoginSettings(true));
        m_book.id = 1;
        m_book.title = kTitle;
        m_book.author = kAuthor;
        m_questions = std::make_unique<KoboQuestions>(*m_store, m_book, nullptr);
        connect(m_store.get(), &ShelvixStore::koboOutcome, this,
                [this](const KoboOutcome &outcome) { m_questions->onOutcome(outcome); });
    }

    void init()
    {
        m_bench.reset();
        QFile::remove(hostKeysPath());
    }
    void cleanup() { QVERIFY(ReaderTestBench::drain()); }

    // Copies of one book in two folders read alike but for their folder: the
    // folder under the storage is on each button, the whole path in its tool
    // tip, and the button clicked opens its own file.
    void copiesAreToldApartByTheirFolders_data()
    {
        QTest::addColumn<QStringList>("onReader");
        QTest::addColumn<bool>("authorMatched");
        QTest::addColumn<QStringList>("opens");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("fits"); // the "Open …" buttons drawn whole; not promised for a crowded box

        const QString file = QStringLiteral("The Third Policeman.epub");
        const QString open = QStringLiteral("Open “%1”\nin %2").arg(kLabel);
        QTest::newRow("the same folder name, one a backup")
            << QStringList{kAuthor + QLatin1Char('/') + file, QStringLiteral("Backup/") + kAuthor + QLatin1Char('/') + file}
            << true << QStringList{open.arg(kAuthor + QLatin1Char('/')), open.arg(QStringLiteral("Backup/") + kAuthor + QLatin1Char('/'))}
            << 1 << true;
        QTest::newRow("one at the top of the storage")
            << QStringList{file, kAuthor + QLatin1Char('/') + file} << true
            << QStringList{open.arg(QStringLiteral("the top folder")), open.arg(kAuthor + QLatin1Char('/'))} << 0 << true;
        QTest::newRow("three, by another author")
            << QStringList{QStringLiteral("A/") + file, QStringLiteral("B/") + file, QStringLiteral("C/") + file} << false
            << QStringList{open.arg(QStringLiteral("A/")), open.arg(QStringLiteral("B/")), open.arg(QStringLiteral("C/"))}
            << 2 << false;
    }

    void copiesAreToldApartByTheirFolders()
    {
        QFETCH(QStringList, onReader);
        QFETCH(bool, authorMatched);
        QFETCH(QStringList, opens);
        QFETCH(int, chosen);
        QFETCH(bool, fits);
        QJsonArray candidates;
        QStringList paths;
        for (const QString &file : onReader) {
            paths << TestReader::put(file);
            candidates.append(candidate(file));
        }

        QSignalSpy outcomes(m_store.get(), &ShelvixStore::koboOutcome);
        ModalScript script;
        Asked asked;
        script.steps << readBox(&asked, opens.value(chosen));
        m_questions->onResolved(KoboResolution::fromReply(found(authorMatched, candidates)));
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(asked.title, authorMatched ? QStringLiteral("Several copies on Kobo") : QStringLiteral("Not on Kobo"));
        QCOMPARE(asked.opens, opens);
        QCOMPARE(asked.tips, paths);
        if (fits)
            QVERIFY(asked.opensWhole);

        QVERIFY(waitForOutcome(outcomes));
        QCOMPARE(TestReader::koreaderLog(), TestReader::openedLine(paths.at(chosen)));
        QCOMPARE(script.shown.size(), 1); // opened: no failure box
    }

    // More than three copies: the list names each by its whole path under
    // the storage (the last folder and name alone are the same for a copy
    // and its backup), the whole path in the entry's tool tip.
    void manyCopiesAreListedByTheirPathOnTheStorage()
    {
        const QString file = QStringLiteral("/The Third Policeman.epub");
        const QStringList onReader{kAuthor + file, QStringLiteral("Backup/") + kAuthor + file,
                                   QStringLiteral("Old/Backup/") + kAuthor + file, QStringLiteral("The Third Policeman.epub")};
        QJsonArray candidates;
        QStringList paths;
        QStringList entries;
        for (const QString &relative : onReader) {
            paths << TestReader::put(relative);
            candidates.append(candidate(relative));
            entries << kLabel + QStringLiteral("  ·  ") + relative;
        }

        QSignalSpy outcomes(m_store.get(), &ShelvixStore::koboOutcome);
        ModalScript script;
        QStringList tips;
        script.steps << [&](QWidget *w) {
            auto *list = w->findChild<QComboBox *>();
            QVERIFY(list);
            for (int i = 0; i < list->count(); ++i)
                tips << shownText(list->itemData(i, Qt::ToolTipRole).toString(), Qt::AutoText);
            acceptInput(entries.at(1))(w);
        };
        m_questions->onResolved(KoboResolution::fromReply(found(true, candidates)));
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(script.shown.first().className, QStringLiteral("QInputDialog"));
        QCOMPARE(script.shown.first().items, entries);
        QCOMPARE(tips, paths);

        QVERIFY(waitForOutcome(outcomes));
        QCOMPARE(TestReader::koreaderLog(), TestReader::openedLine(paths.at(1)));
    }

    // Whatever a title, an author, a path or a message holds, the questions
    // show it as typed: no markup is rendered, no "&" is taken for a shortcut.
    void textsShowAsTyped_data()
    {
        QTest::addColumn<QString>("bookTitle");
        QTest::addColumn<QJsonObject>("resolution");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("opens");
        QTest::addColumn<QStringList>("tips");

        const QString hostile = kMarkup + QStringLiteral("/Tom & Jerry.epub");
        QTest::newRow("a failed look-up")
            << kTitle << QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                           {QStringLiteral("message"), kMarkup + QStringLiteral(" refused")}}
            << kMarkup + QStringLiteral(" refused") << QStringList{} << QStringList{};
        QTest::newRow("a missing book")
            << kTitle << QJsonObject{{QStringLiteral("status"), QStringLiteral("missing")},
                           {QStringLiteral("message"), QStringLiteral("No match for ") + kMarkup},
                           {QStringLiteral("size_bytes"), 2048}}
            << QStringLiteral("No match for <b>x</b>\n\nSync this 2 KB book to Kobo via WiFi?") << QStringList{}
            << QStringList{};
        QTest::newRow("copies by another author")
            << kMarkup << found(false, QJsonArray{candidate(hostile, kMarkup, QStringLiteral("Tom & Jerry"))})
            << QStringLiteral("“<b>x</b>” isn't on the Kobo under this author. Library author: Flann O'Brien.\n\n"
                              "The Kobo has a different book with that title: <b>x</b> — Tom & Jerry.")
            << QStringList{QStringLiteral("Open “<b>x</b> — Tom & Jerry”\nin <b>x</b>/")}
            << QStringList{TestReader::readerPath(hostile)};
        QTest::newRow("copies by the author")
            << kTitle << found(true, QJsonArray{candidate(hostile), candidate(QStringLiteral("a & b.epub"))})
            << QStringLiteral("More than one file on the Kobo matches this book. Open which one?")
            << QStringList{QStringLiteral("Open “%1”\nin <b>x</b>/").arg(kLabel),
                           QStringLiteral("Open “%1”\nin the top folder").arg(kLabel)}
            << QStringList{TestReader::readerPath(hostile), TestReader::readerPath(QStringLiteral("a & b.epub"))};
    }

    void textsShowAsTyped()
    {
        QFETCH(QString, bookTitle);
        QFETCH(QJsonObject, resolution);
        QFETCH(QString, text);
        QFETCH(QStringList, opens);
        QFETCH(QStringList, tips);
        m_book.title = bookTitle;
        ModalScript script;
        Asked asked;
        script.steps << readBox(&asked);
        m_questions->onResolved(KoboResolution::fromReply(resolution));
        m_book.title = kTitle;
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(asked.text, text);
        QCOMPARE(asked.opens, opens);
        QCOMPARE(asked.tips, tips);
    }

    // A reader whose key is not the one recorded: the core refuses it and
    // names the record to edit; the failure box shows that text whole, as
    // typed and selectable, the record's full path in it.
    void aChangedHostKeyIsShownWhole()
    {
        const QString path = TestReader::put(kAuthor + QStringLiteral("/The Third Policeman.epub"));
        const QString record = hostKeysPath();
        const QJsonObject other{{QStringLiteral("type"), QStringLiteral("ssh-ed25519")},
                                {QStringLiteral("key"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIHNvbWUgb3RoZXIgcmVhZGVyJ3Mga2V5IGhlcmU=")}};
        QVERIFY(writeAll(record, QJsonDocument(QJsonObject{{QStringLiteral("readers"),
                                                            QJsonObject{{QLatin1String(TestReader::kIp), other}}}})
                                     .toJson()));

        QSignalSpy outcomes(m_store.get(), &ShelvixStore::koboOutcome);
        ModalScript script;
        Asked asked;
        script.steps << readBox(&asked);
        m_store->openKoboPath(path);
        QVERIFY(waitForOutcome(outcomes));
        QCOMPARE(script.shown.size(), 1);
        const QString message = outcomes.first().first().value<KoboOutcome>().message;
        QVERIFY2(message.contains(QStringLiteral("host key has changed")), qPrintable(message));
        QVERIFY2(message.contains(record), qPrintable(message));
        QCOMPARE(asked.title, QStringLiteral("Kobo"));
        QCOMPARE(asked.text, message);
        QVERIFY(asked.selectable);
        QCOMPARE(TestReader::koreaderLog(), QString());
    }
};

// Beside the reader, in a private home with the reader's key as the default
// key, on a screen 1600 pixels wide (the offscreen platform reads its screens
// from a file): a message box is at most 1000 pixels wide there.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!useReaderHome(home, true))
        return 1;
    if (!useOffscreenScreen(home.path(), 1600, 900))
        return 1;
    QApplication app(argc, argv);
    KoboQuestionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "kobo_questions_test.moc"
