#ifndef SHELVIX_STACKING_FIX_REPORT_H
#define SHELVIX_STACKING_FIX_REPORT_H

#include <QJsonObject>
#include <QString>

// What the status line says after a stacking-fix install answered.
struct StackingFixReport
{
    bool done = false; // the fix is on the reader
    QString styleSheet;
    QString text;
};
StackingFixReport stackingFixReport(const QString &ip, const QJsonObject &result);

#endif
