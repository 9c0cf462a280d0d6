// "📖 Read on Kobo" from a book's details in the main window, with the real
// store and core, against the stand-in reader that scripts/with-reader-sshd
// starts beside this test, logged in to with the default key: the book found
// and opened, a choice among copies, the copy question for a missing book, a
// reader out of reach, and the stacking-fix offer installed on the way.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

#include "library/book_info_dialog.h"
#include "support/modal_script.h"
#include "support/reader_test_bench.h"
#include "support/window_test_support.h"

namespace {

const QString kHobbit = QStringLiteral("The Hobbit");
const QString kRead = QStringLiteral("📖 Read on Kobo");
constexpr int kReaderMs = ReaderTestBench::kReaderMs;

// Clicks the index-th button labelled text (copies may share a label).
ModalScript::Step clickNth(const QString &text, int index)
{
    return [text, index](QWidget *w) {
        int seen = 0;
        for (auto *b : w->findChildren<QAbstractButton *>()) {
            if (b->text() == text && seen++ == index) {
                b->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button %1 #%2").arg(text).arg(index)));
    };
}

bool detailsOpen()
{
    return qobject_cast<BookInfoDialog *>(QApplication::activeModalWidget()) != nullptr;
}

// Answers a box over the details with `answer`, then, a moment later, notes
// whether the details are still open and closes them: the test waits outside
// their event loop.
ModalScript::Step answerThenCloseDetails(ModalScript::Step answer, bool *stayedOpen)
{
    return [answer, stayedOpen](QWidget *box) {
        answer(box);
        QTimer::singleShot(200, qApp, [stayedOpen] {
            *stayedOpen = detailsOpen();
            if (*stayedOpen)
                QApplication::activeModalWidget()->close();
        });
    };
}

} // namespace

class MainWindowReaderTest : public QObject
{
    Q_OBJECT

private:
    ReaderTestBench m_bench;

    // This reader as the default, logged in to with the default key.
    AppSettings readerSettings(bool handoffSettled, const QString &ip = QLatin1String(TestReader::kIp)) const
    {
        AppSettings s = m_bench.keyLoginSettings(handoffSettled);
        s.KoboIp = ip;
        s.KoboIps = {ip};
        return s;
    }

    // Opens the book's details and presses "Read on Kobo" in them.
    static void readOnKobo(MainWindow &w, ModalScript &script, const QString &title)
    {
        script.steps.prepend(clickButton(kRead));
        clickRow(w, rowOf(w, title));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = m_bench.setUp();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void init() { m_bench.reset(); }
    void cleanup() { QVERIFY(ReaderTestBench::drain()); }

    // The window answers the look-up: a lone match opens at once, several
    // by the author or one by another author ask first. The chosen file is
    // opened in KOReader and the success closes the details.
    void foundBooks_data()
    {
        QTest::addColumn<QStringList>("onReader");
        QTest::addColumn<QString>("button"); // empty: no question
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("opened");
        QTest::newRow("where it is expected") << QStringList{kHobbitOnReader} << "" << 0 << "" << kHobbitOnReader;
        // Ordered by path: a first.
        const QString a = QStringLiteral("J. R. R. Tolkien/The Hobbit - J. R. R. Tolkien.epub");
        const QString b = QStringLiteral("Tolkien, J. R. R/The Hobbit - J. R. R. Tolkien.epub");
        QTest::newRow("two copies by the author, the second chosen")
            << QStringList{a, b} << "Open “The Hobbit — J. R. R. Tolkien”\nin Tolkien, J. R. R/" << 0 << "Several copies on Kobo"
            << b;
        const QString other = QStringLiteral("Someone Else/The Hobbit - Someone Else.epub");
        QTest::newRow("one by another author, opened instead")
            << QStringList{other, kDuneOnReader} << "Open “The Hobbit — Someone Else”\nin Someone Else/" << 0 << "Not on Kobo"
            << other;
    }

    void foundBooks()
    {
        QFETCH(QStringList, onReader);
        QFETCH(QString, button);
        QFETCH(int, index);
        QFETCH(QString, question);
        QFETCH(QString, opened);
        for (const QString &file : onReader)
            TestReader::put(file);
        auto w = loadedWindow(readerSettings(true));
        QVERIFY(w);
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);
        ModalScript script;
        if (!button.isEmpty())
            script.steps << clickNth(button, index);
        readOnKobo(*w, script, kHobbit);

        const QString path = TestReader::readerPath(opened);
        QTRY_COMPARE_WITH_TIMEOUT(TestReader::koreaderLog(), TestReader::openedLine(path), kReaderMs);
        QTRY_VERIFY_WITH_TIMEOUT(!detailsOpen(), kReaderMs);
        QTRY_VERIFY_WITH_TIMEOUT(statuses.last().at(2).toBool(), kReaderMs);
        QCOMPARE(script.shown.first().className, QStringLiteral("BookInfoDialog"));
        QCOMPARE(script.shown.size(), button.isEmpty() ? 1 : 2);
        if (!button.isEmpty()) {
            QCOMPARE(script.shown.at(1).title, question);
            QCOMPARE(script.shown.at(1).parentClass, QStringLiteral("BookInfoDialog"));
        }
        QCOMPARE(statuses.last().at(0).toString(), QStringLiteral("Opened on Kobo: The Hobbit"));
        QVERIFY(statuses.last().at(2).toBool());
    }

    // Missing: the question names the library EPUB's size; Cancel copies
    // nothing and the details stay open.
    void missingBookAsksToCopy()
    {
        TestReader::put(kDuneOnReader);
        auto w = loadedWindow(readerSettings(true));
        QVERIFY(w);
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);
        QSignalSpy progress(&w->storeForTest(), &ShelvixStore::koboProgress);
        ModalScript script;
        bool stayedOpen = false;
        script.steps << answerThenCloseDetails(clickStandard(QMessageBox::Cancel), &stayedOpen);
        readOnKobo(*w, script, kHobbit);
        QTRY_VERIFY_WITH_TIMEOUT(script.shown.size() == 2 && !detailsOpen(), kReaderMs);

        const QFileInfo epub = m_bench.hobbitEpub();
        const Shown asked = script.shown.at(1);
        QCOMPARE(asked.title, QStringLiteral("Not on Kobo"));
        QVERIFY2(asked.text.startsWith(QStringLiteral("No match for \"The Hobbit\" by Tolkien on the Kobo")), qPrintable(asked.text));
        QVERIFY2(asked.text.endsWith(QStringLiteral("\n\nSync this %1 KB book to Kobo via WiFi?").arg(epub.size() / 1024)),
                 qPrintable(asked.text));
        QCOMPARE(asked.parentClass, QStringLiteral("BookInfoDialog"));
        QVERIFY(stayedOpen);
        QCOMPARE(statuses.last().at(0).toString(), QStringLiteral("Not on Kobo: The Hobbit"));
        QVERIFY(progress.isEmpty());
        QCOMPARE(TestReader::koreaderLog(), QString());
    }

    // Nothing answers: the failure box with the core's message over the
    // details, which stay open for another try.
    void unreachableReaderIsShown()
    {
        auto w = loadedWindow(readerSettings(true, QStringLiteral("127.0.0.2")));
        QVERIFY(w);
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);
        ModalScript script;
        bool stayedOpen = false;
        script.steps << answerThenCloseDetails(clickStandard(QMessageBox::Ok), &stayedOpen);
        readOnKobo(*w, script, kHobbit);
        QTRY_VERIFY_WITH_TIMEOUT(script.shown.size() == 2 && !detailsOpen(), kReaderMs);
        const Shown box = script.shown.at(1);
        QCOMPARE(box.title, QStringLiteral("Kobo"));
        QVERIFY2(box.text.startsWith(QStringLiteral("Kobo is sleeping or unreachable at 127.0.0.2 — press power button to wake")),
                 qPrintable(box.text));
        QCOMPARE(box.parentClass, QStringLiteral("BookInfoDialog"));
        QCOMPARE(statuses.last().at(0).toString(), QStringLiteral("Kobo failed: ") + box.text.left(160));
        QVERIFY(stayedOpen);
    }

    // The first Read on Kobo asks about the stacking fix, over the main
    // window; Install puts it on the reader, which closes the details, and
    // the book is still found and opened.
    void stackingFixOfferedAndInstalled()
    {
        TestReader::put(kHobbitOnReader);
        auto w = loadedWindow(readerSettings(false));
        QVERIFY(w);
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);
        ModalScript script;
        script.steps << clickButton(QStringLiteral("Install"));
        readOnKobo(*w, script, kHobbit);

        const QString path = TestReader::readerPath(kHobbitOnReader);
        QTRY_COMPARE_WITH_TIMEOUT(TestReader::koreaderLog(), TestReader::openedLine(path), kReaderMs);
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 6, kReaderMs);
        QCOMPARE(script.shown.size(), 2);
        QCOMPARE(script.shown.at(1).title, QStringLiteral("KOReader stacking fix"));
        QCOMPARE(script.shown.at(1).parent.data(), w.get());
        QVERIFY(!detailsOpen());
        QStringList texts;
        for (const QList<QVariant> &status : statuses)
            texts << status.at(0).toString();
        QCOMPARE(texts, (QStringList{QStringLiteral("Checking Kobo stacking fix…"),
                                     QStringLiteral("Installing Kobo stacking fix…"),
                                     QStringLiteral("Stacking fix installed"),
                                     QStringLiteral("Looking for “The Hobbit” on Kobo…"),
                                     QStringLiteral("Opening “The Hobbit” on Kobo…"),
                                     QStringLiteral("Opened on Kobo: The Hobbit")}));
        QVERIFY(QFile::exists(TestReader::patchPath()));
        QVERIFY(AppSettings::load().KoboHandoffPromptDone);
    }
};

SHELVIX_READER_TEST_MAIN(MainWindowReaderTest, true)

#include "main_window_reader_test.moc"
