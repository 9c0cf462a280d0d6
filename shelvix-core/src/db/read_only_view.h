#pragma once
// A library database read in place from its fetched bytes: SQLite serves the
// pages straight from the buffer, read-only. Unlike open_in_memory there is
// no temporary file, no page-by-page copy and no pause between its steps, so
// a look-up on a library of tens of thousands of books does not wait for it.

#include <sqlite3.h>

#include "common/bytes.h"
#include "db/db_error.h"
#include "db/sqlite.h"

namespace shelvix::db {

class ReadOnlyView {
public:
    // Takes the bytes over: SQLite reads them for as long as the view lives.
    // Unreadable for bytes of 512 MiB or more, NotFound for none. A file
    // that is no database opens, and its first query fails.
    static DbResult<ReadOnlyView> open(Bytes bytes);

    ReadOnlyView(ReadOnlyView&&) = default;
    // An assignment would free the old buffer before closing its connection.
    ReadOnlyView& operator=(ReadOnlyView&&) = delete;

    sqlite3* get() const { return connection_.get(); }

private:
    ReadOnlyView() = default;

    // Declared first, dropped last: the connection reads from it until closed.
    // A moved vector keeps its buffer, so a moved view stays valid.
    Bytes bytes_;
    Connection connection_;
};

}  // namespace shelvix::db
