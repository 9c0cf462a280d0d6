#ifndef SHELVIX_TESTS_DIALOG_CAPTURE_H
#define SHELVIX_TESTS_DIALOG_CAPTURE_H

// Test helpers for the dialogs: answer every modal dialog that opens and
// record what it said, catch URLs handed to the system's browser, and serve
// a version file over HTTP on 127.0.0.1.

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <utility>

// Records every QMessageBox and plain QDialog shown while it exists and
// answers it from inside its event loop: message boxes with OK, other
// dialogs with the button whose text is `answer` ("close" closes the window).
class DialogCapture : public QObject
{
    Q_OBJECT

public:
    struct Seen
    {
        bool messageBox = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        const QWidget *parent = nullptr;
        QStringList buttons;
    };

    QList<Seen> seen;
    QString answer = QStringLiteral("No");

    DialogCapture() { qApp->installEventFilter(this); }
    ~DialogCapture() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        const bool box = qobject_cast<QMessageBox *>(watched) != nullptr;
        if (!dialog || (!box && dialog->metaObject() != &QDialog::staticMetaObject))
            return false;

        Seen s;
        s.messageBox = box;
        s.title = dialog->windowTitle();
        s.parent = dialog->parentWidget();
        if (auto *mb = qobject_cast<QMessageBox *>(dialog)) {
            s.icon = mb->icon();
            s.text = mb->text();
            s.format = mb->textFormat();
        } else if (auto *label = dialog->findChild<QLabel *>()) {
            s.text = label->text();
            s.format = label->textFormat();
        }
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>()) {
            for (QAbstractButton *b : buttons->buttons())
                s.buttons.append(b->text());
        }
        seen.append(s);

        const QString reply = answer;
        QPointer<QDialog> target = dialog;
        QTimer::singleShot(0, dialog, [target, box, reply] {
            if (!target)
                return;
            if (box) {
                target->done(QMessageBox::Ok);
                return;
            }
            if (reply == QLatin1String("close")) {
                target->close();
                return;
            }
            if (auto *buttons = target->findChild<QDialogButtonBox *>()) {
                for (QAbstractButton *b : buttons->buttons()) {
                    if (b->text() == reply) {
                        b->click();
                        return;
                    }
                }
            }
            target->reject();
        });
        return false;
    }
};

// Takes over the system's URL opener for the schemes the program may open.
class UrlCapture : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

    UrlCapture()
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCapture() override
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }

private:
    static constexpr const char *kSchemes[] = {"http", "https", "shelvix", "file", "qrc", "mailto"};
};

// A one-file HTTP server on 127.0.0.1. Each request gets `status` and `body`,
// unless `hold` is set: then it waits, unanswered, for answerHeld().
class VersionServer : public QObject
{
    Q_OBJECT

public:
    QByteArray status = "200 OK";
    QByteArray body;
    QByteArray headers; // extra header lines, each ending in \r\n
    bool hold = false;
    int requests = 0;
    int disconnects = 0;

    explicit VersionServer(const QHostAddress &address = QHostAddress::LocalHost)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &VersionServer::onConnection);
        m_server.listen(address, 0);
    }

    bool listening() const { return m_server.isListening(); }

    void answerHeld()
    {
        const QList<QPointer<QTcpSocket>> held = std::exchange(m_held, {});
        for (const QPointer<QTcpSocket> &socket : held) {
            if (socket)
                answer(socket);
        }
    }
    QString url(const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2/shelvix/version.txt").arg(host).arg(m_server.serverPort());
    }

private:
    void onConnection()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                ++disconnects;
                // A later socket may be given this one's address: a request
                // kept under it would make the server ignore that socket.
                m_requests.remove(socket);
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                QByteArray &seen = m_requests[socket];
                seen += socket->readAll();
                if (!seen.contains("\r\n\r\n") || seen.startsWith("done"))
                    return;
                seen = "done";
                ++requests;
                if (hold)
                    m_held.append(socket);
                else
                    answer(socket);
            });
        }
    }

    void answer(QTcpSocket *socket)
    {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
};

#endif
