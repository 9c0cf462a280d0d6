/*
 * Gives load and drill kinds their fixed names. The switches have no default, so a compiler that
 * warns about unhandled enumerators can point out a kind added without a name.
 */
#include "core/library_query.h"

QString loadKindName(LoadKind kind)
{
    switch (kind) {
    case LoadKind::Root:
        return QStringLiteral("root");
    case LoadKind::Drill:
        return QStringLiteral("drill");
    case LoadKind::Search:
        return QStringLiteral("search");
    case LoadKind::SearchSeries:
        return QStringLiteral("search-series");
    case LoadKind::Detail:
        return QStringLiteral("detail");
    }
    // Only a number outside the enumeration gets here.
    return QString();
}

QString drillKindName(DrillKind kind)
{
    switch (kind) {
    case DrillKind::Author:
        return QStringLiteral("author");
    case DrillKind::Series:
        return QStringLiteral("series");
    case DrillKind::Tag:
        return QStringLiteral("tag");
    case DrillKind::None:
        break;
    }
    return QString();
}
