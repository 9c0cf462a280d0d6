// The bytes of a metadata.db, opened in memory and browsed.

#include "db/books.h"
#include "db/browse.h"
#include "db/open.h"
#include "db/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shelvix::db;
    auto opened = open_in_memory(std::span<const std::uint8_t>(data, size));
    // Input that does not open as a database is an ordinary outcome, so the run ends quietly.
    if (!opened) return 0;
    // Borrowed from opened, which has to stay in scope until the last query.
    sqlite3* connection = opened->get();
    const LibrarySpec library = LocalLibrary{"/library"};
    (void)list_authors(connection, library, false);
    (void)list_series(connection, library, true, true);
    (void)list_tags(connection, false);
    (void)books_by_author(connection, library, 1);
    (void)books_in_series(connection, library, 1, false, true);
    (void)list_books(connection, library, "", false, false, false);
    (void)book_details(connection, 1);
    // Fields other than the query keep their defaults; a non-empty query gives the search
    // something to match.
    SearchParams search;
    search.query = "e";
    (void)search_books(connection, library, search);
    return 0;
}
