/*
 * Walks the book's data rows until one has the wanted format, then builds the file's path from its
 * name. The query sets no order, so rows are taken as SQLite yields them.
 */
#include "kobo/sync/find_epub.h"

#include "common/ascii.h"
#include "db/sqlite.h"

namespace shelvix::kobo::sync {

Expected<EpubFile, SyncError> find_epub(sqlite3* connection, std::int64_t book_id, std::string_view book_path) {
    const SyncError no_epub{SyncError::NoEpub, {}};
    auto statement = db::Statement::prepare(connection, "SELECT name, format, uncompressed_size FROM data WHERE book = ?1");
    if (!statement || !statement->bind(std::vector<std::int64_t>{book_id})) return fail(no_epub);
    for (;;) {
        auto more = statement->step();
        // A failed step and the end of the rows are answered alike.
        if (!more || !*more) return fail(no_epub);
        const db::Row row = statement->row();
        const auto name = db::column_text(row, 0);
        const auto format = db::column_text(row, 1);
        if (!name || !format) return fail(no_epub);
        if (!ascii::equal_ignoring_case(*format, "epub")) continue;
        // SQLite columns may hold a value of another type; such a size counts as 0.
        const std::int64_t size =
            sqlite3_column_type(row.statement(), 2) == SQLITE_INTEGER ? sqlite3_column_int64(row.statement(), 2) : 0;
        // The suffix is lower case whatever the row says: "EPUB" with name "Dune" under "Ann/Dune
        // (3)" gives "Ann/Dune (3)/Dune.epub".
        return EpubFile{std::string(book_path) + "/" + *name + ".epub", size};
    }
}

}  // namespace shelvix::kobo::sync
