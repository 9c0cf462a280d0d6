/*
 * Wraps the core's C entries for library lists, book details, covers, the staleness probe and the
 * version. The main path is queryLibrary: callEntry picks the entry and its arguments, the load
 * figures are fetched if wanted, then readReply fills the answer straight from the text or,
 * failing that, through a JSON document. The kind stored in the answer, not the one in the query,
 * decides which list is filled, so it must be set before the reply is read.
 */
#include "core/library_calls.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include "core/compact_json.h"
#include "core/envelope.h"
#include "core/row_stream.h"

#include <cstring>

namespace {

// The entry and arguments of a query: the one place the GUI's view state
// becomes the core's calls. Sets readAs to how the rows are to be read.
char *callEntry(const QByteArray &source, const LibraryQuery &query, LoadKind &readAs)
{
    using Browse::Mode;
    using Browse::Sort;
    const char *src = source.constData();
    // Dates run newest first unless reversed, names A to Z. So Newest gives reverse false with
    // byDate true, and Oldest gives true for both.
    const bool reverse = query.sort == Sort::ZToA || query.sort == Sort::Oldest;
    const bool byAuthor = query.sort == Sort::Author;
    const bool byDate = query.sort == Sort::Newest || query.sort == Sort::Oldest;
    readAs = query.kind;

    switch (query.kind) {
    case LoadKind::Root:
        switch (query.mode) {
        case Mode::Books:
            return shelvix_list_books(src, "", reverse, byAuthor, byDate);
        case Mode::Author:
            return shelvix_browse(src, "authors", reverse, false);
        case Mode::Series:
            return shelvix_browse(src, "series", reverse, byAuthor);
        // Has to agree with rowKindOf, which also reads any other mode as tags; otherwise the rows
        // would land in the wrong list.
        default: // Tags, and any other number
            return shelvix_browse(src, "tags", reverse, false);
        }
    case LoadKind::Drill: {
        if (query.drill == DrillKind::Author || query.drill == DrillKind::Series) {
            const QString books = query.drill == DrillKind::Author ? QStringLiteral("author_books:%1")
                                                                   : QStringLiteral("series_books:%1");
            // The UTF-8 temporary lives until the full expression ends, so its pointer holds for
            // the whole call. An author with id 42 gives "author_books:42".
            return shelvix_browse(src, books.arg(query.id).toUtf8().constData(), reverse, byAuthor);
        }
        // A tag is looked up by its name, not by an id, so this drill goes through the search
        // entry. Building the object lets the JSON writer escape quotes in the tag.
        const QJsonObject tagQuery{{QStringLiteral("tag"), query.tag},
                                   {QStringLiteral("sort_descending"), reverse}};
        return shelvix_search(src, compactJson(tagQuery).constData());
    }
    case LoadKind::Search:
    case LoadKind::SearchSeries: {
        const QJsonObject &params = query.search;
        const auto text = [&](const char *key) {
            return params.value(QLatin1String(key)).toString().trimmed();
        };
        const QString tag = text("tag");
        const bool expandTag = params.value(QLatin1String("expand_tag")).toBool(false);
        // Only a tag standing alone is expanded into its series; one other filled field makes it
        // an ordinary search. The texts are trimmed first, so a field of blanks counts as empty.
        if (expandTag && !tag.isEmpty() && text("query").isEmpty() && text("title").isEmpty()
            && text("author").isEmpty() && text("series").isEmpty()) {
            const QByteArray browseMode = (QStringLiteral("tag_series:") + tag).toUtf8();
            char *reply = shelvix_browse(src, browseMode.constData(), reverse, byAuthor);
            // Changed only when there is a reply, so a failed call is reported under the kind that
            // was asked for.
            if (reply)
                readAs = LoadKind::SearchSeries;
            return reply;
        }
        // A copy, since the query is const. The view's sort order replaces a "sort_descending"
        // already among the parameters.
        QJsonObject searchQuery = params;
        searchQuery.insert(QStringLiteral("sort_descending"), reverse);
        return shelvix_search(src, compactJson(searchQuery).constData());
    }
    case LoadKind::Detail:
        return shelvix_book_detail(src, query.id);
    }
    // Reached only by a number outside the enumeration; queryLibrary reports the null as an error.
    return nullptr;
}

// Lists are read straight from the reply's text. Anything that is not a
// plain "ok" envelope (an error, a detail) goes through the document reader.
void readReply(char *reply, Browse::Mode mode, LibraryAnswer &answer)
{
    // The reply must not be null here, as strlen reads it; queryLibrary returns before this call
    // when it is.
    if (const std::optional<RowKind> rowKind = rowKindOf(answer.kind, mode)) {
        StreamedRows rows = streamRows(reply, std::strlen(reply), *rowKind);
        if (rows.read) {
            shelvix_free_string(reply);
            answer.hasRows = rows.hasRows;
            answer.books = std::move(rows.books);
            answer.groups = std::move(rows.groups);
            answer.tags = std::move(rows.tags);
            return;
        }
    }
    // The reply has not been released on this path; parseEnvelope does that, so it must not be
    // freed here as well.
    QJsonValue data;
    if (parseEnvelope(reply, data, answer.error)) {
        // An "ok" of null or a plain value leaves both hasRows false and the error empty, which
        // sets it apart from a failure and from an empty list, where hasRows is true.
        answer.hasRows = data.isArray() || data.isObject();
        if (answer.hasRows)
            readLibraryRows(data, mode, answer);
    }
}

} // namespace

LibraryAnswer queryLibrary(const QByteArray &source, const LibraryQuery &query, LoadStats *stats)
{
    LibraryAnswer answer;
    QElapsedTimer callTimer;
    callTimer.start();
    char *reply = callEntry(source, query, answer.kind);
    answer.callNs = callTimer.nsecsElapsed();

    // The figures belong to the last load on this thread, so no other load may come between the
    // entry call and this read. Their error stays local: missing figures do not make the load
    // fail.
    if (stats) {
        QJsonValue data;
        QString error;
        if (parseEnvelope(shelvix_last_load_stats(), data, error) && data.isObject())
            *stats = LoadStats::fromJson(data.toObject());
    }

    if (!reply) {
        answer.error = QStringLiteral("ffi returned null");
        return answer;
    }
    QElapsedTimer parseTimer;
    parseTimer.start();
    readReply(reply, query.mode, answer);
    answer.parseMs = parseTimer.elapsed();
    return answer;
}

// The counterpart of callEntry: a new kind or mode has to be added to both, or the rows are read
// as the wrong records.
std::optional<RowKind> rowKindOf(LoadKind kind, Browse::Mode mode)
{
    switch (kind) {
    case LoadKind::Detail:
        return std::nullopt;
    case LoadKind::Root:
        switch (mode) {
        case Browse::Mode::Books:
            return RowKind::Books;
        case Browse::Mode::Author:
        case Browse::Mode::Series:
            return RowKind::Groups;
        default: // Tags; the core's tags list answers any other number too
            return RowKind::Tags;
        }
    case LoadKind::SearchSeries:
        return RowKind::Groups;
    case LoadKind::Drill:
    case LoadKind::Search:
        return RowKind::Books;
    }
    return std::nullopt;
}

void readLibraryRows(const QJsonValue &data, Browse::Mode mode, LibraryAnswer &answer)
{
    const std::optional<RowKind> rows = rowKindOf(answer.kind, mode);
    // Details have no row kind, so the missing value is what sends the data to the detail reader.
    if (!rows) {
        answer.detail = DetailItem::fromJson(data.toObject());
        return;
    }
    switch (*rows) {
    case RowKind::Books:
        answer.books = parseBooks(data);
        return;
    case RowKind::Groups:
        answer.groups = parseGroups(data);
        return;
    case RowKind::Tags:
        answer.tags = parseTags(data);
        return;
    }
}

QStringList libraryNames(const QByteArray &source, Browse::Mode mode)
{
    // The kind stays Root, so the mode alone picks the list. One load fills at most one of the
    // lists below, so the two loops never mix names; mode Books gives none, as books are not
    // looked at.
    LibraryQuery query;
    query.mode = mode;
    query.sort = Browse::Sort::AToZ;
    const LibraryAnswer answer = queryLibrary(source, query);
    QStringList names;
    for (const GroupRow &group : answer.groups)
        names.append(group.name);
    for (const TagRow &tag : answer.tags)
        names.append(tag.name);
    return names;
}

LibraryTest testLibrary(const QByteArray &config)
{
    LibraryTest test;
    QJsonValue data;
    test.ok = parseEnvelope(shelvix_test_library(config.constData()), data, test.error);
    // Data that is not an object, or has no whole number under "books", leaves the count at 0
    // while the test still counts as passed.
    if (test.ok)
        test.books = data.toObject().value(QLatin1String("books")).toInteger();
    return test;
}

QJsonObject probeStaleReply(const QByteArray &source)
{
    char *reply = shelvix_probe_metadata_stale(source.constData());
    if (!reply)
        return QJsonObject();
    // Not unwrapped by parseEnvelope, because the caller gets the object with its outer keys.
    // QByteArray copies the text and the parse is complete before the reply is released.
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(reply)).object();
    shelvix_free_string(reply);
    return object;
}

QByteArray fetchCover(const QByteArray &source, const QByteArray &path, quint32 width,
                      quint32 height)
{
    return takeCoreBytes(shelvix_fetch_cover(source.constData(), path.constData(), width, height));
}

CoreVersion coreVersion()
{
    CoreVersion version;
    QJsonValue data;
    version.ok = parseEnvelope(shelvix_version(), data, version.error);
    if (version.ok)
        version.fields = data.toObject();
    return version;
}
