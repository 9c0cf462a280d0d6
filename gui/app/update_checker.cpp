#include "app/update_checker.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/app_version.h"
#include "app/outside_links.h"
#include "app/plain_text.h"

struct UpdateChecker::PendingCheck
{
    QUrl url;
    QPointer<QWidget> parent; // may close while the request runs
    bool hadParent = false;
    bool silent = true;
    // The body, kept only up to kMaxBodyBytes; the rest is read and dropped.
    std::shared_ptr<QByteArray> body;
    std::shared_ptr<qint64> received;
};

namespace {
const QString kCheckTitle = QStringLiteral("Check for Updates");

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

UpdateChecker::~UpdateChecker() = default;

bool UpdateChecker::isAcceptableVersionUrl(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http never leaves the machine.
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl UpdateChecker::versionFileUrl()
{
    const QString override = qEnvironmentVariable(kVersionFileUrlVariable).trimmed();
    if (!override.isEmpty()) {
        const QUrl url = QUrl::fromUserInput(override);
        if (isAcceptableVersionUrl(url))
            return url;
        qWarning("%s is neither https nor loopback http; using the built-in address", kVersionFileUrlVariable);
    }
    return QUrl(QString::fromLatin1(kVersionFileUrl), QUrl::TolerantMode);
}

QString UpdateChecker::shownVersionText(const QString &text)
{
    QString shown;
    shown.reserve(qMin<qsizetype>(text.size(), kMaxShownChars + 1));
    for (const QChar c : text) {
        if (shown.size() == kMaxShownChars) {
            shown.append(QChar(0x2026));
            break;
        }
        // A binary reply must not smuggle line breaks or direction marks into the label.
        const QChar::Category cat = c.category();
        const bool control = cat == QChar::Other_Control || cat == QChar::Other_Format
                             || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
        shown.append(control ? QChar(u' ') : c);
    }
    return shown;
}

void UpdateChecker::check(QWidget *parent, bool silent)
{
    PendingCheck pending;
    pending.url = versionFileUrl();
    pending.parent = parent;
    pending.hadParent = parent != nullptr;
    pending.silent = silent;
    pending.body = std::make_shared<QByteArray>();
    pending.received = std::make_shared<qint64>(0);

    // Redirects are checked by the same rule as the address itself, so plain
    // http can never lead off the machine.
    QNetworkRequest request(pending.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    // The reply is a child of the manager, so destroying this checker takes
    // every pending reply with it and the handlers below never run.
    QNetworkReply *reply = m_network->get(request);

    connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl &target) {
        if (isAcceptableVersionUrl(reply->url().resolved(target)))
            Q_EMIT reply->redirectAllowed();
        else
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });

    // Drain as data arrives: only the first kMaxBodyBytes are kept.
    connect(reply, &QIODevice::readyRead, this, [reply, pending] {
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(reply->bytesAvailable());
            *pending.received += chunk.size();
            const qint64 room = kMaxBodyBytes - pending.body->size();
            if (room > 0)
                pending.body->append(chunk.left(room));
        }
        // Queued, so that the failure is handled outside the network stack's own call.
        if (*pending.received > kMaxDownloadBytes)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, pending] {
        onReplyFinished(reply, pending);
    });
}

void UpdateChecker::onReplyFinished(QNetworkReply *reply, const PendingCheck &pending)
{
    reply->deleteLater();
    // The window the answer was meant for has gone: nobody to tell.
    if (pending.hadParent && !pending.parent)
        return;

    // Too large is decided on what came in, whether or not the abort got there first.
    const bool tooLarge = *pending.received > kMaxDownloadBytes;
    if (reply->error() != QNetworkReply::NoError || tooLarge) {
        if (!pending.silent) {
            QString why = reply->errorString();
            if (tooLarge)
                why = QStringLiteral("The answer is too large for a version file.");
            else if (why.isEmpty())
                why = QStringLiteral("Unknown error");
            // The network stack's text may quote the server's own words.
            plainWarning(pending.parent, kCheckTitle,
                         QStringLiteral("Could not reach %1:\n%2").arg(pending.url.toString(), why));
        }
        return;
    }

    const qint64 room = kMaxBodyBytes - pending.body->size();
    if (room > 0)
        pending.body->append(reply->read(room));
    const QString latest = QString::fromUtf8(*pending.body).trimmed();
    const QString ours = QString::fromUtf8(kAppVersion).trimmed();

    // Plain inequality on purpose: any other text, an older number included,
    // is what the maker wants installed.
    if (!latest.isEmpty() && latest != ours) {
        runOffer(pending.parent, latest);
        return;
    }
    if (!pending.silent) {
        QMessageBox::information(pending.parent, kCheckTitle,
                                 QStringLiteral("Marlox Shelvix %1 is up to date.").arg(ours));
    }
}

void UpdateChecker::runOffer(QWidget *parent, const QString &version)
{
    // On the heap behind a guard: should its parent go during exec(), the
    // dialog goes with it and is not deleted twice.
    QPointer<QDialog> offer = new QDialog(parent);
    offer->setWindowTitle(QStringLiteral("Shelvix Update"));
    auto *layout = new QVBoxLayout(offer);

    // The server's text is never taken as markup.
    auto *label = new QLabel(offer);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(QStringLiteral("Marlox Shelvix version %1 is ready. Download?").arg(shownVersionText(version)));
    layout->addWidget(label);

    auto *buttons = new QDialogButtonBox(offer);
    buttons->addButton(QStringLiteral("Yes"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("No"), QDialogButtonBox::RejectRole);
    QPushButton *changelog = buttons->addButton(QStringLiteral("Changelog"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);

    QDialog *dialog = offer;
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] { onDownload(dialog); });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(changelog, &QPushButton::clicked, dialog, [dialog] { onChangelogClicked(dialog); });

    offer->exec();
    delete offer.data();
}

void UpdateChecker::onDownload(QDialog *offer)
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDownloadUrl)));
    offer->accept();
}

void UpdateChecker::onChangelogClicked(QDialog *offer)
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kChangelogUrl)));
    offer->close();
}
