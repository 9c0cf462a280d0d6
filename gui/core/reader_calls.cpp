/*
 * Turns typed arguments into the JSON requests of the core's reader entries and folds the answers
 * into simple results. A wrapper builds its request from the shared keys, serialises it with
 * compactJson, hands the bytes to one shelvix_kobo_ entry and passes the returned string to
 * koboResult, which parses it and has it released. runReaderCommand goes to parseEnvelope itself,
 * because it fills a CommandReply instead of returning an object. Nothing is kept here between
 * calls.
 */
#include "core/reader_calls.h"

#include <QJsonDocument>
#include <QJsonValue>

#include "core/compact_json.h"

namespace {

// "ip" and "password", the keys every request but the progress read starts with.
QJsonObject readerKeys(const QString &ip, const QString &password)
{
    // No password is written as "", never left out: the core then picks the
    // default key file.
    return {{QStringLiteral("ip"), ip}, {QStringLiteral("password"), password}};
}

// Merges the library description into the top level of the request. insert replaces a key that is
// already there, so a description holding "title" or "book_id" would win over the value set before
// it. Text that does not parse to a JSON object adds nothing.
void addLibrary(QJsonObject &request, const QByteArray &library)
{
    const QJsonObject description = QJsonDocument::fromJson(library).object();
    for (auto it = description.constBegin(); it != description.constEnd(); ++it)
        request.insert(it.key(), it.value());
}

} // namespace

QJsonObject koboFailure(const QString &message)
{
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("message"), message},
            {QStringLiteral("code"), -1}};
}

// Releases raw with shelvix_free_string, so raw must be a string the core handed out. The
// two-argument form takes another release function for strings of other origin.
QJsonObject koboResult(const char *raw)
{
    return koboResult(raw, &shelvix_free_string);
}

QJsonObject koboResult(const char *raw, CoreStringRelease release)
{
    QJsonValue data;
    QString error;
    if (parseEnvelope(raw, data, error, release) && data.isObject())
        return data.toObject();
    return koboFailure(error);
}

QJsonObject koboHandoffRequest(const QString &ip, const QString &password)
{
    return readerKeys(ip, password);
}

QJsonObject koboOpenPathRequest(const QString &ip, const QString &password, const QString &path)
{
    QJsonObject request = readerKeys(ip, password);
    request.insert(QStringLiteral("path"), path);
    return request;
}

QJsonObject koboResolveRequest(const QString &ip, const QString &password, const QByteArray &library,
                               const QString &title, const QString &author, qint64 bookId)
{
    QJsonObject request = readerKeys(ip, password);
    request.insert(QStringLiteral("title"), title);
    request.insert(QStringLiteral("author"), author);
    request.insert(QStringLiteral("book_id"), bookId);
    addLibrary(request, library);
    return request;
}

QJsonObject koboSyncRequest(const QString &ip, const QString &password, const QByteArray &library,
                            qint64 bookId)
{
    QJsonObject request = readerKeys(ip, password);
    request.insert(QStringLiteral("book_id"), bookId);
    addLibrary(request, library);
    return request;
}

QJsonObject koboHandoffCheck(const QString &ip, const QString &password)
{
    // constData() points into request, which stays alive until the entry has returned.
    const QByteArray request = compactJson(koboHandoffRequest(ip, password));
    return koboResult(shelvix_kobo_handoff_check(request.constData()));
}

// Sends the same request as koboHandoffCheck, but to the install entry;
// HandoffInstallReply::fromReply reads the "state" it answers with.
QJsonObject koboHandoffEnsure(const QString &ip, const QString &password)
{
    const QByteArray request = compactJson(koboHandoffRequest(ip, password));
    return koboResult(shelvix_kobo_handoff_install(request.constData()));
}

QJsonObject koboOpenPath(const QString &ip, const QString &password, const QString &path)
{
    const QByteArray request = compactJson(koboOpenPathRequest(ip, password, path));
    return koboResult(shelvix_kobo_open_path(request.constData()));
}

// Takes no address and sends no request, so the counters cannot be asked for by reader or by book.
QJsonObject koboSyncProgress()
{
    return koboResult(shelvix_kobo_sync_progress());
}

QJsonObject koboResolveBook(const QString &ip, const QString &password, const QByteArray &library,
                            const QString &title, const QString &author, qint64 bookId)
{
    const QByteArray request =
        compactJson(koboResolveRequest(ip, password, library, title, author, bookId));
    return koboResult(shelvix_kobo_resolve_book(request.constData()));
}

QJsonObject koboSyncBook(const QString &ip, const QString &password, const QByteArray &library,
                         qint64 bookId)
{
    const QByteArray request = compactJson(koboSyncRequest(ip, password, library, bookId));
    return koboResult(shelvix_kobo_sync_book(request.constData()));
}

// Keeps the success of the call apart from the result of the command: ok comes from the envelope,
// code from the command. A command that ends with code 1 gives ok true and code 1, with error left
// empty for the caller to ignore.
CommandReply runReaderCommand(const QString &ip, const QString &password, const QString &command,
                              int timeoutSecs)
{
    QJsonObject request = readerKeys(ip, password);
    request.insert(QStringLiteral("cmd"), command);
    request.insert(QStringLiteral("timeout_secs"), timeoutSecs);
    const QByteArray params = compactJson(request);
    CommandReply reply;
    QJsonValue data;
    reply.ok = parseEnvelope(shelvix_kobo_run_command(params.constData()), data, reply.error);
    if (reply.ok) {
        const QJsonObject result = data.toObject();
        reply.code = result.value(QLatin1String("code")).toInt();
        reply.output = result.value(QLatin1String("output")).toString();
    }
    return reply;
}
