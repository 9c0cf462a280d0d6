#include "core/reader_replies.h"

#include <QJsonValue>

#include <cmath>

namespace {

constexpr int kDetailChars = 120;

// A count as a signed 64-bit integer: fractions truncated, anything that is
// not a number or does not fit gives 0.
qint64 count(const QJsonValue &value)
{
    const double d = value.toDouble(0);
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return 0;
    return value.toInteger(static_cast<qint64>(d));
}

} // namespace

KoboStatus koboStatus(const QJsonObject &reply)
{
    const QString status = reply.value(QLatin1String("status")).toString();
    if (status == QLatin1String("opened"))
        return KoboStatus::Opened;
    if (status == QLatin1String("found"))
        return KoboStatus::Found;
    if (status == QLatin1String("missing"))
        return KoboStatus::Missing;
    if (status == QLatin1String("failed"))
        return KoboStatus::Failed;
    return KoboStatus::Other;
}

HandoffCheckReply HandoffCheckReply::fromReply(const QJsonObject &reply)
{
    HandoffCheckReply check;
    check.failed = koboStatus(reply) == KoboStatus::Failed
        || reply.value(QLatin1String("code")).toInt(-1) != 0;
    check.installed = reply.value(QLatin1String("installed")).toBool(false);
    return check;
}

HandoffInstallReply HandoffInstallReply::fromReply(const QJsonObject &reply)
{
    HandoffInstallReply install;
    const QString state = reply.value(QLatin1String("state")).toString();
    if (state == QLatin1String("installed")) {
        install.state = State::Installed;
    } else if (state == QLatin1String("already")) {
        install.state = State::Already;
    } else {
        const bool failed = koboStatus(reply) == KoboStatus::Failed;
        install.detail = reply.value(failed ? QLatin1String("message") : QLatin1String("output"))
                             .toString()
                             .left(kDetailChars);
    }
    return install;
}

SyncProgress SyncProgress::fromReply(const QJsonObject &reply)
{
    SyncProgress progress;
    progress.done = count(reply.value(QLatin1String("done")));
    progress.total = count(reply.value(QLatin1String("total")));
    progress.connMs = reply.value(QLatin1String("t_conn_ms")).toDouble(0);
    progress.authMs = reply.value(QLatin1String("t_auth_ms")).toDouble(0);
    progress.xferMs = reply.value(QLatin1String("t_xfer_ms")).toDouble(0);
    return progress;
}
