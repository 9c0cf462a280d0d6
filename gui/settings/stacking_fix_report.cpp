/*
 * Turns the reply to an install into a status text, its colour and a done flag. A fix that was
 * already there counts as done too.
 */
#include "settings/stacking_fix_report.h"

#include "core/reader_replies.h"

StackingFixReport stackingFixReport(const QString &ip, const QJsonObject &result)
{
    const HandoffInstallReply install = HandoffInstallReply::fromReply(result);
    switch (install.state) {
    case HandoffInstallReply::State::Installed:
        return {true, QStringLiteral("color: green"),
                QStringLiteral("Stacking fix installed on %1").arg(ip)};
    case HandoffInstallReply::State::Already:
        return {true, QStringLiteral("color: green"),
                QStringLiteral("Stacking fix already on %1").arg(ip)};
    case HandoffInstallReply::State::Failed:
        break;
    }
    // Both texts go into one arg call, so a "%1" inside the detail is left as it is.
    return {false, QStringLiteral("color: red"),
            QStringLiteral("Stacking fix failed on %1: %2").arg(ip, install.detail)};
}
