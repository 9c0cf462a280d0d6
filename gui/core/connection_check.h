#ifndef SHELVIX_CONNECTION_CHECK_H
#define SHELVIX_CONNECTION_CHECK_H

// The settings dialog's e-reader Test: one harmless command on the reader.
// Blocking; the dialog runs it on a pool thread.

#include <QString>

// Runs "echo ok" on the reader: the command's output, or "fail: " and the
// core's error text.
QString koboTestConnection(const QString &ip, const QString &password);

// Whether a connection test's output shows a working reader: the output,
// trimmed, is "ok" exactly. The exit code is not trusted: a shell that fails
// after the echo still answered.
bool koboTestPassed(const QString &output);

#endif
