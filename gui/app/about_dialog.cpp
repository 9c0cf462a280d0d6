/*
 * Builds the whole dialog in its constructor as one vertical column, then only reacts to clicks.
 * The site label opens its link by itself, the donate button goes through onDonate to the system's
 * browser, and the update button starts a check whose answer arrives later through the event loop.
 * No widget pointer is kept, since nothing changes the widgets after construction.
 */
#include "app/about_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_version.h"
#include "app/outside_links.h"
#include "app/update_checker.h"

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Marlox Shelvix"));
    // The user cannot enlarge the window, so a new row must fit the fixed height; the margins
    // leave 340 of the 380 pixels of width.
    setFixedSize(380, 340);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *name = new QLabel(QStringLiteral("Marlox Shelvix"), this);
    name->setAlignment(Qt::AlignCenter);
    QFont nameFont = name->font();
    nameFont.setPointSize(15);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    layout->addWidget(name);

    auto *version = new QLabel(QStringLiteral("Version ") + QString::fromUtf8(kAppVersion), this);
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("color: gray"));
    layout->addWidget(version);

    auto *site = new QLabel(this);
    site->setTextFormat(Qt::RichText);
    // Both values are escaped because they land inside markup. The two-argument arg() fills both
    // places in one pass, so a "%2" within the address would not be taken for a placeholder.
    site->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(QString::fromUtf8(kMakerSiteUrl).toHtmlEscaped(),
                           QString::fromUtf8(kMakerSiteName).toHtmlEscaped()));
    site->setAlignment(Qt::AlignCenter);
    site->setOpenExternalLinks(true);
    layout->addWidget(site);

    auto *note = new QLabel(QStringLiteral("Donations defray server costs and fund development."), this);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto *donate = new QPushButton(this);
    donate->setIcon(QIcon(QStringLiteral(":/shelvix/donatel.png")));
    donate->setIconSize(QSize(190, 20));
    donate->setFlat(true);
    donate->setCursor(Qt::PointingHandCursor);
    donate->setToolTip(QStringLiteral("Donate via PayPal"));
    connect(donate, &QPushButton::clicked, this, &AboutDialog::onDonate);
    layout->addWidget(donate, 0, Qt::AlignCenter);

    auto *check = new QPushButton(QStringLiteral("Check for Updates"), this);
    connect(check, &QPushButton::clicked, this, &AboutDialog::onCheckUpdates);
    layout->addWidget(check, 0, Qt::AlignCenter);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close carries the reject role, so its click arrives as rejected, never as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 0, Qt::AlignCenter);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::onDonate()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(kDonateUrl)));
}

void AboutDialog::onCheckUpdates()
{
    // One checker per click, owned by the dialog: closing the dialog drops
    // every check still waiting, so a late answer shows nothing.
    auto *checker = new UpdateChecker(this);
    checker->check(this, false);
}
