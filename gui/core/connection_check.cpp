/*
 * Runs a fixed command on the reader and judges the connection by its output, keeping a failed
 * call apart from an unexpected answer.
 */
#include "core/connection_check.h"

#include "core/reader_calls.h"

ConnectionCheck koboTestConnection(const QString &ip, const QString &password)
{
    const CommandReply reply = runReaderCommand(ip, password, QStringLiteral("echo ok"), 6);
    if (!reply.ok)
        return {false, QString(), reply.error};
    return {koboTestPassed(reply.output), reply.output, QString()};
}

bool koboTestPassed(const QString &output)
{
    return output.trimmed() == QLatin1String("ok");
}
