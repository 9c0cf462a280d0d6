#include "store/navigation.h"

#include "store/load_pipeline.h"
#include "store/navigation_state.h"

Navigation::Navigation(NavigationState &view, LoadPipeline &loads) : m_view(view), m_loads(loads) {}

void Navigation::reload(bool fresh)
{
    if (m_loads.isLoading()) {
        m_loads.setFreshPending(m_loads.freshPending() || fresh);
        return;
    }
    m_loads.setFreshPending(fresh);
    showRoot();
}

void Navigation::reloadView(bool fresh)
{
    if (m_loads.isLoading()) {
        m_loads.setFreshPending(m_loads.freshPending() || fresh);
        return;
    }
    m_loads.setFreshPending(fresh);
    ++m_view.viewGen;
    reloadCurrentView();
}

void Navigation::reloadCurrentView()
{
    if (m_view.searchActive)
        m_loads.start(LoadKind::Search);
    else if (m_view.drill != DrillKind::None)
        m_loads.start(LoadKind::Drill);
    else
        m_loads.start(LoadKind::Root);
}

void Navigation::showRoot()
{
    m_view.searchActive = false;
    m_view.searchSeries = false;
    m_view.drill = DrillKind::None;
    ++m_view.viewGen;
    m_loads.start(LoadKind::Root);
}

void Navigation::setMode(Browse::Mode mode)
{
    if (m_loads.isLoading())
        return;
    m_view.mode = mode;
    m_view.sort = Browse::Sort::Author;
    m_loads.setFreshPending(false);
    showRoot();
}

void Navigation::setSort(Browse::Sort sort)
{
    if (m_loads.isLoading())
        return;
    m_view.sort = sort;
    ++m_view.viewGen;
    reloadCurrentView();
}

void Navigation::drill(DrillKind kind, qint64 id)
{
    m_view.drill = kind;
    m_view.drillId = id;
    m_view.searchActive = false;
    m_view.searchSeries = false;
    ++m_view.viewGen;
    m_loads.start(LoadKind::Drill);
}

void Navigation::drillAuthor(qint64 id)
{
    if (m_loads.isLoading())
        return;
    drill(DrillKind::Author, id);
}

void Navigation::drillSeries(qint64 id)
{
    if (m_loads.isLoading())
        return;
    m_view.sort = Browse::Sort::Author; // a series opens in series order
    drill(DrillKind::Series, id);
}

void Navigation::drillTag(const QString &tag)
{
    if (m_loads.isLoading())
        return;
    m_view.drillTag = tag;
    drill(DrillKind::Tag, m_view.drillId);
}

void Navigation::exitDrill()
{
    if (m_loads.isLoading())
        return;
    m_view.drill = DrillKind::None;
}

void Navigation::exitSearch()
{
    if (m_loads.isLoading())
        return;
    m_view.searchActive = false;
    m_view.searchSeries = false;
}

void Navigation::runSearch(const QJsonObject &params)
{
    if (m_loads.isLoading())
        return;
    m_view.searchParams = params;
    m_view.searchActive = true;
    m_view.searchSeries = false;
    m_view.drill = DrillKind::None;
    ++m_view.viewGen;
    m_loads.start(LoadKind::Search);
}

void Navigation::requestDetail(qint64 id)
{
    if (m_loads.isLoading())
        return;
    m_loads.start(LoadKind::Detail, id);
}

bool Navigation::showsBooks() const
{
    if (m_view.searchActive)
        return !m_view.searchSeries;
    return m_view.drill != DrillKind::None || m_view.mode == Browse::Mode::Books;
}
