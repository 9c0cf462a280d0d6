#ifndef SHELVIX_ROW_STREAM_H
#define SHELVIX_ROW_STREAM_H

// Reads the rows of a list reply straight from the envelope's text in one
// pass, without building a JSON document first: on a 50,000-book library the
// document alone costs several times the time and memory of the records.
// The records are the ones the row readers build from a document, field for
// field (same keys, defaults and joins).

#include <QList>

#include <cstddef>

#include "core/book_rows.h"

enum class RowKind { Books, Groups, Tags };

struct StreamedRows
{
    // False: the text is not a well-formed envelope object with one "ok"
    // key (an error reply, bad JSON, ...). Nothing else is set; the caller
    // reads the envelope the ordinary way, for its exact error text.
    bool read = false;
    // The "ok" data is an array or an object (an object holds no rows).
    bool hasRows = false;
    // Filled for the kind asked for.
    QList<BookRecord> books;
    QList<GroupRow> groups;
    QList<TagRow> tags;
};

StreamedRows streamRows(const char *text, std::size_t length, RowKind kind);

#endif
