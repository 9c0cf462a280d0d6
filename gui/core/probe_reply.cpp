/*
 * Reads the staleness probe's reply; a failed or malformed one leaves the record at its defaults.
 */
#include "core/probe_reply.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

ProbeReply ProbeReply::fromReply(const QJsonObject &reply)
{
    ProbeReply probe;
    const QJsonObject data = reply.value(QLatin1String("ok")).toObject();
    const QJsonValue stale = data.value(QLatin1String("stale"));
    const double value = stale.isDouble() ? stale.toDouble() : 0.0;
    if (value == 0.0 || value != std::trunc(value) || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return probe;
    // 1 and -1 get here; 0, 0.5 and a JSON true do not, so the two texts are filled only for a
    // stale answer.
    probe.stale = true;
    probe.recorded = data.value(QLatin1String("recorded")).toString();
    probe.stamp = data.value(QLatin1String("stamp")).toString();
    return probe;
}
