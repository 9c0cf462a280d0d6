#ifndef SHELVIX_NAVIGATION_H
#define SHELVIX_NAVIGATION_H

// What the views show: browse mode, sort, drill-downs, search, details. Each
// step changes the view state and starts the load that shows it.
//
// While a load runs, a navigation request is refused whole: the view state
// stays as it was, so it always describes the rows the model shows (or is
// loading). The one thing kept is a request to bypass the core's caches,
// which the next load then honours; it changes no view. GUI thread only.

#include <QJsonObject>
#include <QString>

#include "core/library_query.h"

class LoadPipeline;
struct NavigationState;

class Navigation
{
public:
    Navigation(NavigationState &view, LoadPipeline &loads);

    void reload(bool fresh);
    void reloadView(bool fresh);
    void setMode(Browse::Mode mode);
    void setSort(Browse::Sort sort);
    void drillAuthor(qint64 id);
    void drillSeries(qint64 id);
    void drillTag(const QString &tag);
    // exitDrill and exitSearch change the state only; the caller loads next.
    void exitDrill();
    void exitSearch();
    void runSearch(const QJsonObject &params);
    void requestDetail(qint64 id);

    // True when the current view lists books, false for a list of groups.
    bool showsBooks() const;

private:
    void reloadCurrentView();
    // Leaves any search and drill-down and loads the mode's list.
    void showRoot();
    void drill(DrillKind kind, qint64 id);

    NavigationState &m_view;
    LoadPipeline &m_loads;
};

#endif
