#ifndef SHELVIX_CONNECTION_CHECK_H
#define SHELVIX_CONNECTION_CHECK_H

// The settings dialog's e-reader Test: one harmless command on the reader.
// Blocking; the dialog runs it on a pool thread.

#include <QString>

struct ConnectionCheck
{
    bool passed = false; // the command ran and its output shows a working reader
    QString output;      // the command's output when it ran
    QString error;       // the core's text when it did not
};

// Runs "echo ok" on the reader.
ConnectionCheck koboTestConnection(const QString &ip, const QString &password);

// Whether a connection test's output shows a working reader: the output,
// trimmed, is "ok" exactly. The exit code is not trusted: a shell that fails
// after the echo still answered.
bool koboTestPassed(const QString &output);

#endif
