#ifndef SHELVIX_UPDATE_CHECKER_H
#define SHELVIX_UPDATE_CHECKER_H

// Asks the maker's update server for the latest version text and offers the
// download when it differs from ours. GUI thread only. Destroying the checker
// drops its pending checks: their handlers never run.

#include <QObject>
#include <QUrl>

class QDialog;
class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject *parent = nullptr);
    ~UpdateChecker() override;

    // Starts one check and returns at once. parent owns this check's messages
    // and offer; silent shows only the offer, never a failure or "up to date".
    void check(QWidget *parent, bool silent);

    // The version file to ask: the built-in https address, or the address in
    // SHELVIX_UPDATE_URL when it is https or plain http to a loopback host.
    static QUrl versionFileUrl();
    // Whether an address may serve as the version file (see above).
    static bool isAcceptableVersionUrl(const QUrl &url);

    // The server's text as the offer shows it: control characters become
    // spaces and anything past kMaxShownChars is cut with an ellipsis.
    static QString shownVersionText(const QString &text);

    static constexpr int kMaxShownChars = 64;
    // A version file is a few bytes; more than this is neither kept nor shown.
    static constexpr qint64 kMaxBodyBytes = 4096;
    // A reply that keeps sending past this is abandoned as a failure.
    static constexpr qint64 kMaxDownloadBytes = 1024 * 1024;

private:
    struct PendingCheck;
    void onReplyFinished(QNetworkReply *reply, const PendingCheck &pending);
    void runOffer(QWidget *parent, const QString &version);
    static void onDownload(QDialog *offer);
    static void onChangelogClicked(QDialog *offer);

    QNetworkAccessManager *m_network;
};

#endif
