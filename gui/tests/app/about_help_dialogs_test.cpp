// The About dialog (its contents, the donation button, loud update checks and
// what closing it does to them) and the help dialog with the built-in page
// and its link handling.

#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

#include "app/about_dialog.h"
#include "app/app_version.h"
#include "support/dialog_capture.h"
#include "app/help_dialog.h"
#include "app/outside_links.h"
#include "app/update_checker.h"

namespace {

// The whole caption must match, including case and any mnemonic ampersand. The first match among
// the parent's descendants wins, and a changed caption gives null.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The donation button is an image without a caption, so it is found by having an icon and empty
// text. A second button of that kind in the dialog would make the result depend on child order.
QPushButton *donateButton(QWidget *parent)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>())
        if (b->text().isEmpty() && !b->icon().isNull())
            return b;
    return nullptr;
}

// The widgets of the dialog's layout, top to bottom.
QList<QWidget *> layoutWidgets(QWidget *dialog)
{
    QList<QWidget *> widgets;
    QLayout *layout = dialog->layout();
    // The layout test in the condition gives a dialog without a layout an empty list. Spacers and
    // nested layouts have no widget and are passed over, so positions in the result count widgets,
    // not layout items.
    for (int i = 0; layout && i < layout->count(); ++i)
        if (QWidget *w = layout->itemAt(i)->widget())
            widgets.append(w);
    return widgets;
}

// Plain text puts a newline between blocks and one object replacement character where an image
// stands. helpShowsBuiltInPage relies on both when it checks the end of the page.
QString pageText(const QTextBrowser *browser)
{
    return browser->document()->toPlainText();
}

// The address of every link in the page, in order.
QStringList pageLinks(const QTextBrowser *browser)
{
    QStringList links;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // A fragment is a run of text in one format, so a link with a bold word in it arrives
            // as several fragments with the same address. Comparing with the last stored address
            // lists it once. Two neighbouring links to the same address also merge into one entry.
            if (format.isAnchor() && !format.anchorHref().isEmpty()
                && (links.isEmpty() || links.constLast() != format.anchorHref()))
                links.append(format.anchorHref());
        }
    return links;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. Each test builds its own dialog, so no window state passes from one to
// the next.
class AboutHelpDialogsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row, so a version address set by one of them doesn't
    // leak into the next.
    void init() { qunsetenv(kVersionFileUrlVariable); }

    void aboutShowsNameVersionAndSite();
    void aboutCannotBeResized();
    void aboutDonateOpensDonationPage();
    void aboutCloseButtonCloses();
    void aboutCheckRunsLoudCheckOverTheDialog_data();
    void aboutCheckRunsLoudCheckOverTheDialog();
    void aboutClosedBeforeRepliesShowsNothing();

    void helpShowsBuiltInPage();
    void helpPageSectionsInOrder();
    void helpPageDonationImageFromResources();
    void helpPageLinks();
    void helpLinkHandling_data();
    void helpLinkHandling();
    void helpIsResizableAndCloses();
};

void AboutHelpDialogsTest::aboutShowsNameVersionAndSite()
{
    AboutDialog about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Marlox Shelvix"));
    const QList<QWidget *> rows = layoutWidgets(&about);
    // A failed QCOMPARE leaves the function, so this check also keeps the rows.at() calls below in
    // range. The fixed positions mean that a widget added to the layout shifts the later rows.
    QCOMPARE(rows.size(), 7);

    auto *name = qobject_cast<QLabel *>(rows.at(0));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("Marlox Shelvix"));
    QVERIFY(name->font().bold());
    QCOMPARE(name->font().pointSize(), 15);

    auto *version = qobject_cast<QLabel *>(rows.at(1));
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("Version ") + QString::fromUtf8(kAppVersion));
    QVERIFY(version->styleSheet().contains(QStringLiteral("color: gray")));

    auto *site = qobject_cast<QLabel *>(rows.at(2));
    QVERIFY(site);
    QVERIFY(site->openExternalLinks());
    // text() returns the label's markup rather than what is displayed, so the address can be
    // looked for inside its href attribute.
    QVERIFY(site->text().contains(QStringLiteral("href=\"%1\"").arg(QString::fromUtf8(kMakerSiteUrl))));

    auto *note = qobject_cast<QLabel *>(rows.at(3));
    QVERIFY(note);
    QCOMPARE(note->text(), QStringLiteral("Donations defray server costs and fund development."));
    QVERIFY(note->wordWrap());

    // Compares pointers: the fifth widget must be the very button the helper finds, which fixes
    // both its kind and its place.
    QCOMPARE(rows.at(4), donateButton(&about));
    QCOMPARE(rows.at(5), buttonWithText(&about, QStringLiteral("Check for Updates")));
    QVERIFY(qobject_cast<QDialogButtonBox *>(rows.at(6)));
    // The first four rows were shown to be labels above, so the cast can't give null here. Masking
    // with AlignHCenter leaves vertical alignment out of the comparison.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(qobject_cast<QLabel *>(rows.at(i))->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(about.layout()->contentsMargins(), QMargins(20, 20, 20, 20));
}

void AboutHelpDialogsTest::aboutCannotBeResized()
{
    AboutDialog about;
    // Equal minimum and maximum sizes leave a single allowed size, so the request for 600 by 600
    // below is clamped back to 380 by 340.
    QCOMPARE(about.minimumSize(), QSize(380, 340));
    QCOMPARE(about.maximumSize(), QSize(380, 340));
    about.show();
    about.resize(600, 600);
    QCOMPARE(about.size(), QSize(380, 340));
}

void AboutHelpDialogsTest::aboutDonateOpensDonationPage()
{
    AboutDialog about;
    QPushButton *donate = donateButton(&about);
    QVERIFY(donate);
    QCOMPARE(donate->iconSize(), QSize(190, 20));
    QVERIFY(donate->isFlat());
    QCOMPARE(donate->toolTip(), QStringLiteral("Donate via PayPal"));
    QCOMPARE(donate->cursor().shape(), Qt::PointingHandCursor);
    // QImage equality also looks at the pixel format, so both sides are converted to the same one
    // before the pixels are compared. The icon is drawn at the image's own size to avoid scaling.
    QCOMPARE(donate->icon().pixmap(QSize(190, 20)).toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(QStringLiteral(":/shelvix/donatel.png")).convertToFormat(QImage::Format_ARGB32));

    // Must exist before the click to record the address. Comparing the whole list afterwards also
    // catches a page opened twice.
    UrlCapture urls;
    donate->click();
    QCOMPARE(urls.urls, QList<QUrl>{QUrl(QString::fromUtf8(kDonateUrl))});
}

void AboutHelpDialogsTest::aboutCloseButtonCloses()
{
    AboutDialog about;
    about.show();
    auto *box = about.findChild<QDialogButtonBox *>();
    QVERIFY(box);
    QCOMPARE(box->buttons().size(), 1);
    box->button(QDialogButtonBox::Close)->click();
    QVERIFY(!about.isVisible());
    // The standard Close button has the reject role, hence Rejected. The close link in the help
    // page ends with Accepted instead, as helpLinkHandling checks.
    QCOMPARE(about.result(), int(QDialog::Rejected));
}

void AboutHelpDialogsTest::aboutCheckRunsLoudCheckOverTheDialog_data()
{
    // status and body are what the local server replies, and title is the caption of the message
    // expected for it. The values in each row follow the order of these columns.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("title");
    // This row holds as long as 9.0 ranks above kAppVersion.
    QTest::newRow("new version") << QByteArray("200 OK") << QByteArray("9.0") << QStringLiteral("Shelvix Update");
    // A loud check also reports "up to date" and failures.
    QTest::newRow("up to date") << QByteArray("200 OK") << QByteArray(kAppVersion) << QStringLiteral("Check for Updates");
    QTest::newRow("missing file") << QByteArray("404 Not Found") << QByteArray() << QStringLiteral("Check for Updates");
}

void AboutHelpDialogsTest::aboutCheckRunsLoudCheckOverTheDialog()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, title);
    VersionServer server;
    server.status = status;
    server.body = body;
    // Set before the dialog is built and clicked, so that the check asks the local server.
    qputenv(kVersionFileUrlVariable, server.url().toUtf8());

    DialogCapture dialogs;
    AboutDialog about;
    buttonWithText(&about, QStringLiteral("Check for Updates"))->click();
    // The checker is already a child of the dialog when click() returns, before any reply can be
    // handled.
    QCOMPARE(about.findChildren<UpdateChecker *>().size(), 1);
    // The reply needs a running event loop. This macro keeps processing events until the count is
    // 1 or 30 seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.seen.size(), 1, 30000);
    QCOMPARE(dialogs.seen.constFirst().title, title);
    QCOMPARE(dialogs.seen.constFirst().parent, &about);
}

void AboutHelpDialogsTest::aboutClosedBeforeRepliesShowsNothing()
{
    VersionServer server;
    server.body = "9.0";
    // Holding the replies keeps both checks in flight while the dialog is destroyed.
    server.hold = true;
    qputenv(kVersionFileUrlVariable, server.url().toUtf8());

    DialogCapture dialogs;
    // Created on the heap so that the test can destroy it midway, while the server and the dialog
    // capture live on.
    auto *about = new AboutDialog;
    QPushButton *check = buttonWithText(about, QStringLiteral("Check for Updates"));
    check->click();
    check->click();
    // Two independent checkers, both owned by the dialog.
    QCOMPARE(about->findChildren<UpdateChecker *>().size(), 2);
    // Both requests must have reached the server before the delete. Otherwise the test could pass
    // without any check having been under way.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests, 2, 30000);

    delete about;
    // The pending requests went with the dialog: both connections end unanswered.
    QTRY_COMPARE_WITH_TIMEOUT(server.disconnects, 2, 30000);
    // Answers after the dialog is gone, then lets events run, so that a leftover handler would get
    // its chance to show a message before the count is taken.
    server.answerHeld();
    QCoreApplication::processEvents();
    QCOMPARE(dialogs.seen.size(), 0);
}

void AboutHelpDialogsTest::helpShowsBuiltInPage()
{
    HelpDialog help;
    QCOMPARE(help.windowTitle(), QStringLiteral("Marlox Shelvix Help"));
    auto *browser = help.findChild<QTextBrowser *>();
    QVERIFY(browser);
    QCOMPARE(browser->source(), QUrl(QStringLiteral("qrc:/shelvix/help.html")));
    QCOMPARE(browser->documentTitle(), QStringLiteral("Marlox Shelvix Help"));
    help.show();
    QCOMPARE(browser->verticalScrollBar()->value(), 0); // opens at the top

    // It starts with the close link and ends with the donation lines.
    const QString text = pageText(browser).trimmed();
    QVERIFY2(text.startsWith(QStringLiteral("✕ Close")), qPrintable(text.left(40)));
    QVERIFY(text.endsWith(QStringLiteral("Donations defray server costs and fund development. Please consider helping out.\n")
                          + QChar(QChar::ObjectReplacementCharacter))); // the donation image
    // The first block holds the close link. The mask picks out the right-alignment flag from any
    // others that are set.
    QCOMPARE(browser->document()->begin().blockFormat().alignment() & Qt::AlignRight, Qt::AlignRight);
}

void AboutHelpDialogsTest::helpPageSectionsInOrder()
{
    HelpDialog help;
    auto *browser = help.findChild<QTextBrowser *>();
    const QString text = pageText(browser);
    const QStringList headings{
        QStringLiteral("Marlox Shelvix Help"), QStringLiteral("1. Getting started"),
        QStringLiteral("2. Kobo setup (do this once)"), QStringLiteral("3. Browsing the library"),
        QStringLiteral("4. Searching"), QStringLiteral("5. Book details"), QStringLiteral("6. Reading on Kobo"),
        QStringLiteral("7. Settings reference"), QStringLiteral("8. Menus & shortcuts"),
        QStringLiteral("9. Your data & passwords"), QStringLiteral("10. Troubleshooting")};
    // Each heading is a block of its own, in this order.
    QStringList found;
    // Ordinary paragraphs have heading level 0 and h1 to h6 give 1 to 6. Comparing the full list
    // makes an extra, missing or moved heading fail.
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
        if (block.blockFormat().headingLevel() > 0)
            found.append(block.text().trimmed());
    QCOMPARE(found, headings);
    QVERIFY(text.contains(QStringLiteral("The Windows, macOS, and Linux versions work the same way.")));

    // The data section says where passwords are kept and where not.
    const qsizetype data = text.indexOf(QStringLiteral("9. Your data & passwords"));
    // Cuts from the start of heading 9 up to the start of heading 10, so the phrases below don't
    // count if they stand elsewhere. With the headings at 5000 and 5600, for example, the length
    // is 600.
    const QString section = text.mid(data, text.indexOf(QStringLiteral("10. Troubleshooting")) - data);
    QVERIFY(section.contains(QStringLiteral("credential store, not in settings.json")));
    QVERIFY(section.contains(QStringLiteral("Never enter credentials anywhere except Settings.")));
}

void AboutHelpDialogsTest::helpPageDonationImageFromResources()
{
    HelpDialog help;
    auto *browser = help.findChild<QTextBrowser *>();
    // The page names it relatively; it resolves to the compiled-in image.
    const QVariant loaded = browser->document()->resource(QTextDocument::ImageResource,
                                                           QUrl(QStringLiteral("donatel.png")));
    // A document resource can be held as a decoded image or as the raw bytes of the file. The
    // conversion is tried first, and the bytes are decoded if it gave nothing.
    QImage image;
    if (loaded.canConvert<QImage>())
        image = loaded.value<QImage>();
    if (image.isNull())
        image = QImage::fromData(loaded.toByteArray());
    QCOMPARE(image.size(), QSize(190, 20));
    QCOMPARE(image.convertToFormat(QImage::Format_ARGB32),
             QImage(QStringLiteral(":/shelvix/donatel.png")).convertToFormat(QImage::Format_ARGB32));
}

void AboutHelpDialogsTest::helpPageLinks()
{
    HelpDialog help;
    const QStringList links = pageLinks(help.findChild<QTextBrowser *>());
    QVERIFY(!links.isEmpty());
    QCOMPARE(links.constFirst(), QStringLiteral("shelvix:close"));
    QCOMPARE(links.constLast(), QString::fromUtf8(kDonateUrl)); // the image links to the donation page
    for (const QString &link : links) {
        const QUrl url(link);
        // Web links only over https; the rest stay inside the page.
        QVERIFY2(url.scheme() == QLatin1String("https") || link == QLatin1String("shelvix:close")
                     || (url.isRelative() && link.startsWith(u'#')),
                 qPrintable(link));
    }
    // Every section reference points at a section that exists.
    QTextDocument *document = help.findChild<QTextBrowser *>()->document();
    // The exported HTML writes a link target as a name attribute. For "#s1" the search is for
    // name="s1", and the closing quote keeps s10 from matching.
    const QString html = document->toHtml();
    for (const QString &link : links)
        if (link.startsWith(u'#'))
            QVERIFY2(html.contains(QStringLiteral("name=\"%1\"").arg(link.mid(1))), qPrintable(link));
}

void AboutHelpDialogsTest::helpLinkHandling_data()
{
    // link is the address clicked, closes and opensOutside are the two possible effects, and
    // sourceAfter is the address the browser should show afterwards.
    QTest::addColumn<QUrl>("link");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("opensOutside");
    QTest::addColumn<QUrl>("sourceAfter");
    const QUrl page(QStringLiteral("qrc:/shelvix/help.html"));

    QTest::newRow("close link") << QUrl(QStringLiteral("shelvix:close")) << true << false << page;
    QTest::newRow("web link") << QUrl(QStringLiteral("https://github.com/koreader/koreader/wiki/SSH")) << false
                              << true << page;
    QTest::newRow("plain http") << QUrl(QStringLiteral("http://example.org/")) << false << true << page;
    QTest::newRow("mail") << QUrl(QStringLiteral("mailto:someone@example.org")) << false << true << page;
    // Only the exact close address closes; anything else of that scheme goes out.
    QTest::newRow("close, other case") << QUrl(QStringLiteral("shelvix:Close")) << false << true << page;
    // A bare fragment is resolved against the current page, so "#s10" ends as the full page
    // address with that fragment. The qrc row gives such a full address directly.
    QTest::newRow("section, relative") << QUrl(QStringLiteral("#s10")) << false << false
                                       << QUrl(QStringLiteral("qrc:/shelvix/help.html#s10"));
    QTest::newRow("qrc") << QUrl(QStringLiteral("qrc:/shelvix/help.html#s9")) << false << false
                         << QUrl(QStringLiteral("qrc:/shelvix/help.html#s9"));
}

void AboutHelpDialogsTest::helpLinkHandling()
{
    QFETCH(QUrl, link);
    QFETCH(bool, closes);
    QFETCH(bool, opensOutside);
    QFETCH(QUrl, sourceAfter);

    HelpDialog help;
    // The dialog has to be visible first, or the check for closing would hold for every row.
    help.show();
    auto *browser = help.findChild<QTextBrowser *>();
    UrlCapture urls;
    // Emitting the signal directly runs the link handling without having to find the link on
    // screen, so addresses that the page doesn't contain can be tried too.
    Q_EMIT browser->anchorClicked(link);

    QCOMPARE(!help.isVisible(), closes);
    if (closes)
        QCOMPARE(help.result(), int(QDialog::Accepted));
    // Compares the complete list, so a link handled inside the dialog must open nothing outside
    // and an outside link must open exactly once, unchanged.
    QCOMPARE(urls.urls, opensOutside ? QList<QUrl>{link} : QList<QUrl>{});
    QCOMPARE(browser->source(), sourceAfter);
    // A section link scrolls the page; every other link leaves it at the top.
    const bool scrolled = browser->verticalScrollBar()->value() > 0;
    QCOMPARE(scrolled, sourceAfter.hasFragment());
}

void AboutHelpDialogsTest::helpIsResizableAndCloses()
{
    HelpDialog help;
    QCOMPARE(help.size(), QSize(760, 600));
    help.show();
    // Unlike the About dialog, this one must take the requested size exactly, here larger than its
    // initial 760 by 600.
    help.resize(900, 700);
    QCOMPARE(help.size(), QSize(900, 700));
    auto *box = help.findChild<QDialogButtonBox *>();
    QVERIFY(box);
    QCOMPARE(box->buttons().size(), 1);
    box->button(QDialogButtonBox::Close)->click();
    QVERIFY(!help.isVisible());
}

// Supplies main() with an application object and runs the class above. The moc output is included
// after it because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(AboutHelpDialogsTest)
#include "about_help_dialogs_test.moc"
