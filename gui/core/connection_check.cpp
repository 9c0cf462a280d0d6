#include "reader/connection_check.h"

#include "core/reader_calls.h"

QString koboTestConnection(const QString &ip, const QString &password)
{
    const CommandReply reply = runReaderCommand(ip, password, QStringLiteral("echo ok"), 6);
    if (!reply.ok)
        return QStringLiteral("fail: ") + reply.error;
    return reply.output;
}

bool koboTestPassed(const QString &output)
{
    return output.trimmed() == QLatin1String("ok");
}
