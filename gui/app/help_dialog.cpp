#include "app/help_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

HelpDialog::HelpDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Marlox Shelvix Help"));
    resize(760, 600);

    auto *layout = new QVBoxLayout(this);

    auto *browser = new QTextBrowser(this);
    // Links are routed by hand: the close link and web links never load in the page.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    connect(browser, &QTextBrowser::anchorClicked, this,
            [browser](const QUrl &url) { onAnchorClicked(browser, url); });
    browser->setSource(QUrl(QString::fromLatin1(kPageUrl)));
    layout->addWidget(browser);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

HelpDialog::~HelpDialog() = default;

void HelpDialog::onAnchorClicked(QTextBrowser *browser, const QUrl &url)
{
    if (url.toString() == QLatin1String(kCloseUrl)) {
        for (QWidget *w = browser->parentWidget(); w; w = w->parentWidget()) {
            if (auto *dialog = qobject_cast<QDialog *>(w)) {
                dialog->accept();
                break;
            }
        }
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isRelative() && scheme != QLatin1String("file") && scheme != QLatin1String("qrc")) {
        QDesktopServices::openUrl(url);
        return;
    }
    // The browser hands links over resolved; resolve any that is not, so the
    // page's own address stays the base for the links after it.
    browser->setSource(url.isRelative() ? browser->source().resolved(url) : url);
}
