/*
 * Turns each step of the user into a change of the view state followed by loadView(). That call
 * may read the state at once, so all fields must be set before it. viewGen is raised before each
 * such call, which keeps covers still being fetched for the earlier view out of the model.
 */
#include "store/navigation.h"

#include "core/library_calls.h"
#include "store/load_pipeline.h"
#include "store/navigation_state.h"

Navigation::Navigation(NavigationState &view, LoadPipeline &loads) : m_view(view), m_loads(loads) {}

void Navigation::keepFresh(bool fresh)
{
    // A wish to bypass the core's caches made while a load runs stays until
    // a load honours it; when idle, the request alone decides.
    m_loads.setFreshPending(fresh || (m_loads.isLoading() && m_loads.freshPending()));
}

void Navigation::reload(bool fresh)
{
    keepFresh(fresh);
    showRoot();
}

void Navigation::reloadView(bool fresh)
{
    keepFresh(fresh);
    ++m_view.viewGen;
    m_loads.loadView();
}

void Navigation::showRoot()
{
    m_view.searchActive = false;
    m_view.searchSeries = false;
    // drillId and drillTag keep their old values; loadKind() ignores them while drill is None.
    m_view.drill = DrillKind::None;
    ++m_view.viewGen;
    m_loads.loadView();
}

void Navigation::setMode(Browse::Mode mode)
{
    m_view.mode = mode;
    m_view.sort = Browse::Sort::Author;
    m_loads.setFreshPending(false);
    showRoot();
}

void Navigation::setSort(Browse::Sort sort)
{
    m_view.sort = sort;
    ++m_view.viewGen;
    m_loads.loadView();
}

void Navigation::drill(DrillKind kind, qint64 id)
{
    m_view.drill = kind;
    m_view.drillId = id;
    // loadKind() looks at the search first, so with searchActive left on the drill-down would load
    // the search again.
    m_view.searchActive = false;
    m_view.searchSeries = false;
    ++m_view.viewGen;
    m_loads.loadView();
}

void Navigation::drillAuthor(qint64 id)
{
    drill(DrillKind::Author, id);
}

void Navigation::drillSeries(qint64 id)
{
    m_view.sort = Browse::Sort::Author; // a series opens in series order
    drill(DrillKind::Series, id);
}

void Navigation::drillTag(const QString &tag)
{
    m_view.drillTag = tag;
    // Passes the present drillId back unchanged, as the tag's text alone identifies this
    // drill-down.
    drill(DrillKind::Tag, m_view.drillId);
}

void Navigation::exitDrill()
{
    // Without this check the running drill-down's rows would still be shown, as no view waits to
    // replace them, while the state already said the drill-down was left.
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
    m_view.searchParams = params;
    m_view.searchActive = true;
    m_view.searchSeries = false;
    // Clears the drill-down too, so that exitSearch later leads to the mode's list and not back
    // into it.
    m_view.drill = DrillKind::None;
    ++m_view.viewGen;
    m_loads.loadView();
}

bool Navigation::requestDetail(qint64 id)
{
    return m_loads.loadDetail(id);
}

bool Navigation::showsBooks() const
{
    // Asks what the last applied list was, not m_view, which may be ahead of the rows. A kind
    // without rows compares unequal and gives false.
    return rowKindOf(m_loads.shownKind(), m_loads.shownMode()) == RowKind::Books;
}
