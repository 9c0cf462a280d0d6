// What the views show: browse mode, sort, drill-downs, search, details.
//
// While a load runs, a navigation request is refused whole: the view state
// stays as it was, so the store's state always describes the rows the model
// shows (or is loading). The one thing kept is a request to bypass the
// core's caches, which the next load then honours; it changes no view.

#include "store/shelvix_store.h"

void ShelvixStore::reload(bool fresh)
{
    if (m_loading) {
        m_freshPending = m_freshPending || fresh;
        return;
    }
    m_searchActive = false;
    m_searchSeries = false;
    m_drillKind.clear();
    m_freshPending = fresh;
    ++m_viewGen;
    startLoad(QStringLiteral("root"), QString());
}

void ShelvixStore::reloadView(bool fresh)
{
    if (m_loading) {
        m_freshPending = m_freshPending || fresh;
        return;
    }
    m_freshPending = fresh;
    ++m_viewGen;
    reloadCurrentView();
}

void ShelvixStore::reloadCurrentView()
{
    if (m_searchActive)
        startLoad(QStringLiteral("search"), QString());
    else if (!m_drillKind.isEmpty())
        startLoad(QStringLiteral("drill"), QString());
    else
        startLoad(QStringLiteral("root"), QString());
}

void ShelvixStore::setMode(ShelvixStore::Mode m)
{
    if (m_loading)
        return;
    m_mode = m;
    m_sort = Sort::Author;
    m_searchActive = false;
    m_searchSeries = false;
    m_drillKind.clear();
    m_freshPending = false;
    ++m_viewGen;
    startLoad(QStringLiteral("root"), QString());
}

void ShelvixStore::setSort(ShelvixStore::Sort s)
{
    if (m_loading)
        return;
    m_sort = s;
    ++m_viewGen;
    reloadCurrentView();
}

void ShelvixStore::drillAuthor(qlonglong id, const QString &title)
{
    Q_UNUSED(title) // the window's display name; the id is what the core needs
    if (m_loading)
        return;
    m_drillKind = QStringLiteral("author");
    m_drillId = id;
    m_searchActive = false;
    m_searchSeries = false;
    ++m_viewGen;
    startLoad(QStringLiteral("drill"), QString());
}

void ShelvixStore::drillSeries(qlonglong id, const QString &title)
{
    Q_UNUSED(title)
    if (m_loading)
        return;
    m_drillKind = QStringLiteral("series");
    m_drillId = id;
    m_sort = Sort::Author; // a series opens in series order
    m_searchActive = false;
    m_searchSeries = false;
    ++m_viewGen;
    startLoad(QStringLiteral("drill"), QString());
}

void ShelvixStore::drillTag(const QString &tag)
{
    if (m_loading)
        return;
    m_drillKind = QStringLiteral("tag");
    m_drillTag = tag;
    m_searchActive = false;
    m_searchSeries = false;
    ++m_viewGen;
    startLoad(QStringLiteral("drill"), QString());
}

// exitDrill and exitSearch change the state only; the caller loads next.
void ShelvixStore::exitDrill()
{
    if (m_loading)
        return;
    m_drillKind.clear();
}

void ShelvixStore::exitSearch()
{
    if (m_loading)
        return;
    m_searchActive = false;
    m_searchSeries = false;
}

void ShelvixStore::runSearch(const QJsonObject &params)
{
    if (m_loading)
        return;
    m_searchParams = params;
    m_searchActive = true;
    m_searchSeries = false;
    m_drillKind.clear();
    ++m_viewGen;
    startLoad(QStringLiteral("search"), QString());
}

void ShelvixStore::requestDetail(qlonglong id)
{
    if (m_loading)
        return;
    startLoad(QStringLiteral("detail"), QString::number(id));
}

QString ShelvixStore::countsText(const LoadResult &r) const
{
    const int n = m_model.rowCount();
    if (r.kind == QLatin1String("search") || r.kind == QLatin1String("search-series")) {
        return m_searchSeries ? QStringLiteral("%1 series").arg(m_searchSeriesCount)
                              : QStringLiteral("%1 results").arg(m_searchBookCount);
    }
    if (r.kind == QLatin1String("drill"))
        return QStringLiteral("%1 books").arg(n);
    switch (r.mode) {
    case Mode::Books:
        return QStringLiteral("%1 books").arg(n);
    case Mode::Author:
        return QStringLiteral("%1 authors").arg(n);
    case Mode::Series:
        return QStringLiteral("%1 series").arg(n);
    case Mode::Tags:
        return QStringLiteral("%1 tags").arg(n);
    }
    return QString();
}

bool ShelvixStore::showsBooks() const
{
    if (m_searchActive)
        return !m_searchSeries;
    return !m_drillKind.isEmpty() || m_mode == Mode::Books;
}
