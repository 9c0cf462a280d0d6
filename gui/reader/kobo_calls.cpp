/*
 * Wraps two blocking core calls for the Kobo: parameters go in as compact JSON, and the reply is
 * unpacked by parseEnvelope into data or an error text. Failures come back as ordinary return
 * values, so callers need to look at the result's content.
 */
#include "reader/kobo_calls.h"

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
        // The call succeeded but its data is no object; this falls through to the same failure
        // reply as a failed call.
        error = QStringLiteral("bad handoff reply");
    }
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("message"), error},
            {QStringLiteral("code"), -1}};
}

QString koboTestConnection(const QString &ip, const QString &password)
{
    const QByteArray params = compact({{QStringLiteral("ip"), ip},
                                       {QStringLiteral("cmd"), QStringLiteral("echo ok")},
                                       {QStringLiteral("password"), password},
                                       {QStringLiteral("timeout_secs"), 6}});
    QJsonValue data;
    QString error;
    if (!parseEnvelope(shelvix_kobo_run_command(params.constData()), data, error))
        return QStringLiteral("fail: ") + error;
    // Data without an "output" string gives an empty string here, which koboTestPassed rejects.
    return data.toObject().value(QLatin1String("output")).toString();
}

// "ok" followed by a newline passes; "fail: " with an error text, an empty string or extra output
// such as a login banner does not.
bool koboTestPassed(const QString &output)
{
    return output.trimmed() == QLatin1String("ok");
}
