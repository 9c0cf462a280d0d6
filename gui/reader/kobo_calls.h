#ifndef SHELVIX_KOBO_CALLS_H
#define SHELVIX_KOBO_CALLS_H

// Blocking e-reader calls of the core that the dialogs make themselves, on
// pool threads. Each takes its own copies and touches nothing else.

#include <QJsonObject>
#include <QString>

// Checks the stacking fix on the reader and installs it when missing: the
// reply's {"state", "output"}, or {"status": "failed", "message", "code": -1}.
QJsonObject koboHandoffEnsure(const QString &ip, const QString &password);

// Runs "echo ok" on the reader: the command's output, or "fail: " and the
// core's error text.
QString koboTestConnection(const QString &ip, const QString &password);

// Whether a connection test's output shows a working reader: the output,
// trimmed, is "ok" exactly. The exit code is not trusted: a shell that fails
// after the echo still answered.
bool koboTestPassed(const QString &output);

#endif
