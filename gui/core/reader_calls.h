#ifndef SHELVIX_READER_CALLS_H
#define SHELVIX_READER_CALLS_H

// The GUI's face of the core's e-reader entries. Each blocks until the reader
// answers or the entry's own time limit passes, so callers run them on pool
// threads (koboSyncProgress alone is cheap enough for the GUI thread); each
// takes its own copies and touches nothing else. Every wrapper gives one JSON
// object: the entry's reply, or the failure object, so callers tell the two
// apart by "status" alone.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "core/envelope.h"

// {"status": "failed", "message": message, "code": -1}: the shape of a failed
// outcome or look-up.
QJsonObject koboFailure(const QString &message);

// The reply's "ok" data when it is an object, else the failure object with
// the error text (empty when only the data's type was wrong). raw is released.
QJsonObject koboResult(const char *raw);
QJsonObject koboResult(const char *raw, CoreStringRelease release);

// The requests as the wrappers send them: the reader's address and password
// as given. The look-up and the copy carry the library too: library is its
// description, the JSON text the library entries take, whose keys go into
// the request as they are (so it holds no "fresh" or "diag").
QJsonObject koboHandoffRequest(const QString &ip, const QString &password);
QJsonObject koboOpenPathRequest(const QString &ip, const QString &password, const QString &path);
QJsonObject koboResolveRequest(const QString &ip, const QString &password, const QByteArray &library,
                               const QString &title, const QString &author, qint64 bookId);
QJsonObject koboSyncRequest(const QString &ip, const QString &password, const QByteArray &library,
                            qint64 bookId);

// {"code", "installed", "output"}.
QJsonObject koboHandoffCheck(const QString &ip, const QString &password);
// Checks the stacking fix and installs it when missing: {"output", "state"}.
QJsonObject koboHandoffEnsure(const QString &ip, const QString &password);
// An outcome: "opened" with "path" and "output", or "failed".
QJsonObject koboOpenPath(const QString &ip, const QString &password, const QString &path);
// The copy's counters: {"done", "total", "t_conn_ms", "t_auth_ms", "t_xfer_ms"}.
QJsonObject koboSyncProgress();
// A look-up: "found", "missing" or "failed".
QJsonObject koboResolveBook(const QString &ip, const QString &password, const QByteArray &library,
                            const QString &title, const QString &author, qint64 bookId);
// Copies the book to the reader, which then opens it: an outcome.
QJsonObject koboSyncBook(const QString &ip, const QString &password, const QByteArray &library,
                         qint64 bookId);

// One shell command run on the reader.
struct CommandReply
{
    bool ok = false; // the command ran; code and output are the reader's
    QString error;   // the core's text when it did not
    int code = 0;
    QString output;
};
CommandReply runReaderCommand(const QString &ip, const QString &password, const QString &command,
                              int timeoutSecs);

#endif
