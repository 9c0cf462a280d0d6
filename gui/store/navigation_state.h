#ifndef SHELVIX_NAVIGATION_STATE_H
#define SHELVIX_NAVIGATION_STATE_H

// What the views show: the browse mode and sort, a drill-down, a search. The
// store's navigation changes it; a load reads it when it starts and, for a
// search, writes back what the search answered.

#include <QJsonObject>
#include <QString>

#include "core/library_query.h"

struct NavigationState
{
    Browse::Mode mode = Browse::Mode::Books;
    Browse::Sort sort = Browse::Sort::Newest;
    bool searchActive = false;
    DrillKind drill = DrillKind::None;
    qint64 drillId = -1;
    QString drillTag;
    QJsonObject searchParams;
    int searchBookCount = 0;
    bool searchSeries = false; // the search answered with a tag's series
    int searchSeriesCount = 0;
    // Raised whenever the view changes: covers for an older view are not shown.
    int viewGen = 0;
};

#endif
