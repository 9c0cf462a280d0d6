/*
 * Turns the reader's JSON answer into a success flag, a label style and a message naming the
 * address; a state other than the two accepted ones, even a missing one, counts as failure.
 */
#include "reader/stacking_fix_report.h"

StackingFixReport stackingFixReport(const QString &ip, const QJsonObject &result)
{
    const QString state = result.value(QLatin1String("state")).toString();
    if (state == QLatin1String("installed"))
        return {true, QStringLiteral("color: green"),
                QStringLiteral("Stacking fix installed on %1").arg(ip)};
    if (state == QLatin1String("already"))
        return {true, QStringLiteral("color: green"),
                QStringLiteral("Stacking fix already on %1").arg(ip)};
    const bool failed = result.value(QLatin1String("status")).toString() == QLatin1String("failed");
    // Only the first 120 characters are kept.
    const QString detail =
        result.value(failed ? QLatin1String("message") : QLatin1String("output")).toString().left(120);
    return {false, QStringLiteral("color: red"),
            QStringLiteral("Stacking fix failed on %1: %2").arg(ip, detail)};
}
