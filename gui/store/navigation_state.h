#ifndef SHELVIX_NAVIGATION_STATE_H
#define SHELVIX_NAVIGATION_STATE_H

// What the user last asked the views to show: the browse mode and sort, a
// drill-down, a search. The store's navigation changes it at once, also while
// a load runs, so the window's boxes always read the latest request; a load
// reads it when it starts and, for a search, writes back what it answered.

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

    // The load that shows this view: a search, else a drill-down, else the
    // mode's list.
    LoadKind loadKind() const
    {
        if (searchActive)
            return LoadKind::Search;
        return drill != DrillKind::None ? LoadKind::Drill : LoadKind::Root;
    }
};

#endif
