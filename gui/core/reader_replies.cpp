/*
 * Converts the loosely typed reply objects of the reader calls into plain structs. The fromReply
 * functions look their keys up one by one with a fallback, so a missing or mistyped key never
 * stops a conversion. The "status" text is decoded in koboStatus alone, which is how the object
 * made by koboFailure arrives as KoboStatus::Failed. Byte counts pass through count or sizeOf,
 * which check the range of the double before taking the integer.
 */
#include "core/reader_replies.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

#include "core/json_numbers.h"

namespace {

constexpr int kDetailChars = 120;

// A count as a signed 64-bit integer: fractions truncated; anything that is
// not a number, or whose double reaches 9.2e18 either way, gives 0.
qint64 count(const QJsonValue &value)
{
    // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever passes this test fits in a qint64.
    if (std::fabs(value.toDouble(0)) >= 9.2e18)
        return 0;
    return jsonInteger(value).value_or(0);
}

// A size in bytes: no number or a negative one is unknown (-1); fractions
// are cut, and a size too large for 64 bits reads as 0. "Too large" is the
// number's double reaching 2^63, so the last integers below it, which round
// up to it, read as 0 too.
qint64 sizeOf(const QJsonValue &value)
{
    const double d = value.toDouble(-1);
    // Written as a negated comparison so that a NaN would count as unknown too. The fallback of -1
    // sends missing and non-numeric values the same way. For example, -0.5 gives -1, while 1536.7
    // goes on and becomes 1536.
    if (!(d >= 0))
        return -1;
    return d < 9223372036854775808.0 ? jsonInteger(value).value_or(0) : 0;
}

QString text(const QJsonObject &object, QLatin1String key)
{
    return object.value(key).toString();
}

} // namespace

// A missing "status" or a text not listed here is Other, not Failed, so a caller that tests only
// for Failed lets such replies through.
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

KoboResolution KoboResolution::fromReply(const QJsonObject &reply)
{
    KoboResolution resolution;
    resolution.status = koboStatus(reply);
    resolution.message = text(reply, QLatin1String("message"));
    resolution.sizeBytes = sizeOf(reply.value(QLatin1String("size_bytes")));
    resolution.autoPath = text(reply, QLatin1String("auto"));
    resolution.authorMatched = reply.value(QLatin1String("author_matched")).toBool(false);
    // Appended in the order of the reply, which is what keeps the list best first; nothing is
    // sorted here.
    for (const QJsonValue &entry : reply.value(QLatin1String("candidates")).toArray()) {
        const QJsonObject candidate = entry.toObject();
        resolution.candidates.append({text(candidate, QLatin1String("path")),
                                      text(candidate, QLatin1String("title")),
                                      text(candidate, QLatin1String("author"))});
    }
    return resolution;
}

KoboOutcome KoboOutcome::fromReply(const QJsonObject &reply)
{
    KoboOutcome outcome;
    outcome.status = koboStatus(reply);
    outcome.path = text(reply, QLatin1String("path"));
    outcome.output = text(reply, QLatin1String("output"));
    outcome.message = text(reply, QLatin1String("message"));
    outcome.code = reply.value(QLatin1String("code")).toInt(0);
    return outcome;
}

HandoffCheckReply HandoffCheckReply::fromReply(const QJsonObject &reply)
{
    HandoffCheckReply check;
    // The fallback is -1 because 0 would let a reply without a usable "code" pass as a successful
    // exit.
    check.failed = koboStatus(reply) == KoboStatus::Failed
        || reply.value(QLatin1String("code")).toInt(-1) != 0;
    check.installed = reply.value(QLatin1String("installed")).toBool(false);
    return check;
}

// Looks at "state" first; any text but the two known ones leaves the default Failed, and only that
// branch fills detail. The object from koboFailure has no "state", so it ends up there and
// supplies its "message".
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
