#ifndef SHELVIX_LIBRARY_QUERY_H
#define SHELVIX_LIBRARY_QUERY_H

// What the GUI asks the core's library entries for, in the GUI's own terms:
// which list, in which order, for which kind of load. library_calls.cpp turns
// it into the entry and its arguments.

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace Browse {
Q_NAMESPACE

// The browse mode: the list the root of the window shows. The numbers are
// the ones settings.json keeps.
enum class Mode : int { Books = 0, Author = 1, Series = 2, Tags = 3 };
Q_ENUM_NS(Mode)

// The sort order; Author means series order inside a series.
enum class Sort : int { Author = 0, AToZ = 1, ZToA = 2, Newest = 3, Oldest = 4 };
Q_ENUM_NS(Sort)

} // namespace Browse

// What one load fetches. SearchSeries is never asked for: it is how a search
// for a tag alone answers when the tag is expanded into its series.
enum class LoadKind { Root, Drill, Search, SearchSeries, Detail };

// The name of a kind in trace and log lines ("root", "drill", "search",
// "search-series", "detail").
QString loadKindName(LoadKind kind);

// The books a drill-down lists; None outside a drill-down.
enum class DrillKind { None, Author, Series, Tag };

// The name of a drill-down as the store tells it ("author", "series", "tag",
// or empty for None).
QString drillKindName(DrillKind kind);

struct LibraryQuery
{
    LoadKind kind = LoadKind::Root;
    Browse::Mode mode = Browse::Mode::Books; // Root: the list; every kind: how rows are counted
    Browse::Sort sort = Browse::Sort::Newest;
    DrillKind drill = DrillKind::None; // Drill only
    qint64 id = -1;                    // Drill: the author or series; Detail: the book
    QString tag;                       // Drill by tag
    QJsonObject search;                // Search: the search dialog's parameters
};

#endif
