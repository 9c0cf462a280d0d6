#ifndef SHELVIX_READER_CALLS_H
#define SHELVIX_READER_CALLS_H

// The GUI's face of the core's e-reader entries. Each blocks until the reader
// answers or the entry's own time limit passes, so callers run them on pool
// threads; each takes its own copies and touches nothing else.

#include <QJsonObject>
#include <QString>

// Checks the stacking fix on the reader and installs it when missing: the
// reply's {"state", "output"}, or {"status": "failed", "message", "code": -1}.
QJsonObject koboHandoffEnsure(const QString &ip, const QString &password);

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
