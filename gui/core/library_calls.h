#ifndef SHELVIX_LIBRARY_CALLS_H
#define SHELVIX_LIBRARY_CALLS_H

// The GUI's face of the core's library entries: each entry wrapped once, with
// typed arguments and replies. Every call blocks until the core is done, so
// callers run them on pool threads (the self-test alone runs one on the main
// thread). None touches a GUI object or shared state; nothing is thrown.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/book_rows.h"
#include "core/library_query.h"
#include "core/load_stats.h"
#include "core/row_stream.h"

#include <optional>

// One library load's answer, its rows already read into records.
struct LibraryAnswer
{
    LoadKind kind = LoadKind::Root; // as the rows were read: a search may answer as SearchSeries
    QString error;                  // empty on success
    bool hasRows = false;           // the reply's data was an array or an object
    QList<BookRecord> books;
    QList<GroupRow> groups;
    QList<TagRow> tags;
    DetailItem detail;
    qint64 callNs = 0;  // the entry call alone
    qint64 parseMs = 0; // unwrapping and reading the rows

    // Whole milliseconds, as the diagnostics line shows it.
    qint64 callMs() const { return callNs / 1000000; }
};

// Runs the entry the query names. With stats, the core's figures of this load
// are read right after the call and before the reply is unwrapped, whether or
// not there is one; they stay zero when the core has none.
LibraryAnswer queryLibrary(const QByteArray &source, const LibraryQuery &query,
                           LoadStats *stats = nullptr);

// Which rows a load of this kind in this mode answers with; none for a
// book's details.
std::optional<RowKind> rowKindOf(LoadKind kind, Browse::Mode mode);

// Reads data into the lists that answer.kind and mode call for: a list kind
// answered with an object reads as no rows.
void readLibraryRows(const QJsonValue &data, Browse::Mode mode, LibraryAnswer &answer);

// The names of the series or the tags (mode Series or Tags), A to Z. A failed
// call gives no names.
QStringList libraryNames(const QByteArray &source, Browse::Mode mode);

// The settings dialog's library test: whether the library opens, and its book count.
struct LibraryTest
{
    bool ok = false;
    qint64 books = 0;
    QString error;
};
LibraryTest testLibrary(const QByteArray &config);

// The whole reply object of the staleness probe entry, unparsed (empty when
// the core gives none); ProbeReply reads it.
QJsonObject probeStaleReply(const QByteArray &source);

// The cover of a book location scaled to fit width x height; empty when there
// is none.
QByteArray fetchCover(const QByteArray &source, const QByteArray &path, quint32 width,
                      quint32 height);

// The core's version reply: its "ok" object, or the error text.
struct CoreVersion
{
    bool ok = false;
    QJsonObject fields; // "version" among them
    QString error;
};
CoreVersion coreVersion();

#endif
