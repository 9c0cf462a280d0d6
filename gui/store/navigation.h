#ifndef SHELVIX_NAVIGATION_H
#define SHELVIX_NAVIGATION_H

// What the views show: browse mode, sort, drill-downs, search, details. Each
// step changes the view state and asks for the load that shows it.
//
// The view state always holds the latest request, also one made while a load
// runs: that request's load then waits for the running one and replaces
// whatever waited before (the load pipeline). Only leaving a drill-down or a
// search without a load, and a book's details, are refused while a load runs.
// GUI thread only.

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
    // False when refused: details are not loaded while a load runs.
    bool requestDetail(qint64 id);

    // True when the rows the model holds are books, false for groups; they
    // may still be an earlier view's while the view asked for loads.
    bool showsBooks() const;

private:
    void keepFresh(bool fresh);
    // Leaves any search and drill-down and loads the mode's list.
    void showRoot();
    void drill(DrillKind kind, qint64 id);

    NavigationState &m_view;
    LoadPipeline &m_loads;
};

#endif
