/*
 * Reads a book's folder, title and first author from the library database and derives its path on
 * the reader. Both public reads go through read_book_row, which gives as much as it can find, so a
 * missing author does not hide the folder. Database errors are not told apart from missing rows:
 * both leave the values empty.
 */
#include "kobo/sync/book_names.h"

#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "kobo/reader_naming.h"

namespace shelvix::kobo::sync {
namespace {

// Runs a query for one book and takes two text columns of its first row. Either column missing
// makes the whole answer empty, so a caller never gets half a pair.
std::optional<std::pair<std::string, std::string>> two_texts(sqlite3* connection, const char* sql,
                                                             std::int64_t book_id) {
    auto statement = db::Statement::prepare(connection, sql);
    if (!statement || !statement->bind(std::vector<std::int64_t>{book_id})) return std::nullopt;
    auto row = statement->step();
    // The outer test is for a step that failed, the inner one for a query without rows.
    if (!row || !*row) return std::nullopt;
    auto first = db::column_text(statement->row(), 0);
    auto second = db::column_text(statement->row(), 1);
    if (!first || !second) return std::nullopt;
    return std::pair{std::move(*first), std::move(*second)};
}

// The book's folder, and its names when its title and first author can be read.
struct BookRow {
    std::optional<std::string> folder;
    std::optional<BookNames> names;
};

BookRow read_book_row(sqlite3* connection, std::int64_t book_id) {
    BookRow book;
    std::optional<std::string> title;
    {
        // The inner block ends this statement before the author query is prepared.
        auto statement = db::Statement::prepare(connection, "SELECT path, title FROM books WHERE id = ?1");
        if (!statement || !statement->bind(std::vector<std::int64_t>{book_id})) return book;
        auto row = statement->step();
        if (!row || !*row) return book;
        // Set before the title is checked, so the early returns below still hand the folder back.
        book.folder = db::column_text(statement->row(), 0);
        title = db::column_text(statement->row(), 1);
    }
    if (!book.folder || !title) return book;
    // The first author as Calibre orders a book's authors: by their links.
    auto author = two_texts(connection,
                            "SELECT a.sort, a.name FROM authors a JOIN books_authors_link bal ON bal.author = a.id "
                            "WHERE bal.book = ?1 ORDER BY bal.id LIMIT 1",
                            book_id);
    if (!author) return book;
    // The folder is copied, not moved, because the row keeps its own beside the names.
    book.names = BookNames{*book.folder, std::move(*title), std::move(author->first), std::move(author->second)};
    return book;
}

}  // namespace

std::optional<BookNames> read_book_names(sqlite3* connection, std::int64_t book_id) {
    return read_book_row(connection, book_id).names;
}

// Folder and names come from a single read of the row, and the EPUB is looked for in that same
// folder.
BookRecord read_book_record(sqlite3* connection, std::int64_t book_id) {
    BookRow book = read_book_row(connection, book_id);
    // Must come before the moves below, since it still reads the folder.
    auto epub = book.folder ? find_epub(connection, book_id, *book.folder)
                            : Expected<EpubFile, SyncError>(fail(SyncError{SyncError::NoEpub, {}}));
    return BookRecord{std::move(book.folder), std::move(book.names), std::move(epub)};
}

std::string library_target(const BookNames& names) {
    return target_path(names.title, names.author_sort, names.author_name);
}

}  // namespace shelvix::kobo::sync
