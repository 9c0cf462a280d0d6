/*
 * Reads the core's load figures from a JSON object into one record, with a helper for each type of
 * value. The number helpers treat bad input differently: the 64-bit one marks a value out of
 * range, the 32-bit one gives 0 as for a missing key. The key strings have to match the core's
 * exactly, since a misspelt one quietly reads as 0, false or empty.
 */
#include "core/load_stats.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

#include "core/json_numbers.h"

namespace {

qint64 statInt64(const QJsonObject &stats, const char *key)
{
    const QJsonValue v = stats.value(QLatin1String(key));
    if (!v.isDouble())
        return 0;
    // Read through a double; a value out of range is marked, not clamped.
    return wholeNumber(v.toDouble()).value_or(std::numeric_limits<qint64>::min());
}

int statInt(const QJsonObject &stats, const char *key)
{
    const QJsonValue v = stats.value(QLatin1String(key));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // Tested before the cast, which is undefined for a double out of range. 3 passes; 3.5 and
    // 3000000000 give 0.
    if (d != std::trunc(d) || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

bool statBool(const QJsonObject &stats, const char *key)
{
    return stats.value(QLatin1String(key)).toBool(false);
}

QString statText(const QJsonObject &stats, const char *key)
{
    return stats.value(QLatin1String(key)).toString();
}

} // namespace

LoadStats LoadStats::fromJson(const QJsonObject &s)
{
    LoadStats r;
    r.fetch1_ms = statInt64(s, "fetch1_ms");
    r.fetch2_ms = statInt64(s, "fetch2_ms");
    r.open_ms = statInt64(s, "open_ms");
    r.query_ms = statInt64(s, "query_ms");
    r.bytes = statInt64(s, "bytes");
    r.attempts = statInt(s, "attempts");
    r.pooled = statText(s, "pooled");
    r.fetch1_pooled = statText(s, "fetch1_pooled");
    r.fetch1_connect_ms = statInt64(s, "fetch1_connect_ms");
    r.fetch1_read_ms = statInt64(s, "fetch1_read_ms");
    r.fetch1_evict_n = statInt(s, "fetch1_evict_n");
    r.evict_n = statInt(s, "evict_n");
    r.cached = statBool(s, "cached");
    r.chunks_done = statInt64(s, "chunks_done");
    r.chunks_total = statInt64(s, "chunks_total");
    r.fetch1_chunks_done = statInt64(s, "fetch1_chunks_done");
    r.fetch1_chunks_total = statInt64(s, "fetch1_chunks_total");
    r.copy_hit = statBool(s, "copy_hit");
    r.copy_stale = statBool(s, "copy_stale");
    r.copy_ms = statInt64(s, "copy_ms");
    r.copy_age_secs = statInt64(s, "copy_age_secs");
    return r;
}
