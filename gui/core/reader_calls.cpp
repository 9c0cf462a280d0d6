#include "core/reader_calls.h"

#include <QJsonDocument>
#include <QJsonValue>

#include "core/envelope.h"

namespace {

QByteArray compact(const QJsonObject &params)
{
    return QJsonDocument(params).toJson(QJsonDocument::Compact);
}

} // namespace

QJsonObject koboHandoffEnsure(const QString &ip, const QString &password)
{
    const QByteArray params = compact({{QStringLiteral("ip"), ip},
                                       {QStringLiteral("password"), password}});
    QJsonValue data;
    QString error;
    if (parseEnvelope(shelvix_kobo_handoff_install(params.constData()), data, error)) {
        if (data.isObject())
            return data.toObject();
        error = QStringLiteral("bad handoff reply");
    }
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("message"), error},
            {QStringLiteral("code"), -1}};
}

CommandReply runReaderCommand(const QString &ip, const QString &password, const QString &command,
                              int timeoutSecs)
{
    const QByteArray params = compact({{QStringLiteral("ip"), ip},
                                       {QStringLiteral("cmd"), command},
                                       {QStringLiteral("password"), password},
                                       {QStringLiteral("timeout_secs"), timeoutSecs}});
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
