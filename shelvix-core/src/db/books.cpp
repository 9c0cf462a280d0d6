/*
 * Builds the SQL for the book list, the count and one book's details, runs it and turns the rows
 * into values. Columns are read by position, so a select list and the code that reads its rows
 * must change together. The list streams rows into a sink, and the overload that returns a vector
 * is a wrapper around it. Filter text and ids are bound as parameters; the flags only choose
 * between fixed pieces of SQL.
 */
#include "db/books.h"

#include "common/utf8.h"
#include "db/book_location.h"

namespace shelvix::db {
namespace {

// One value for ?1 (title) and one for ?2 (author sort): "war" gives "%war%" twice.
std::vector<std::string> filter_values(const std::string& filter) {
    const std::string pattern = "%" + filter + "%";
    return {pattern, pattern};
}

// The date order wins when both flags are set. In the author order, descending turns only the
// authors round; the books of one author stay in ascending title order.
std::string list_order(bool descending, bool by_author, bool by_date) {
    // The date order runs the other way: unflagged means newest first.
    if (by_date) return " ORDER BY b.timestamp " + sql_direction(!descending);
    if (by_author) return " ORDER BY b.author_sort " + sql_direction(descending) + ", b.title";
    return " ORDER BY b.sort " + sql_direction(descending);
}

// Reads the columns in the order books_list_statement selects them. Only the id can fail the row;
// title and author have "?" as their fallback, so a book with gaps is still listed.
DbResult<ListedBook> listed_book_from_row(const Row& row, const LibrarySpec& library) {
    auto id = row.required_int(0);
    if (!id) return fail(std::move(id).error());
    ListedBook book;
    book.id = *id;
    book.title = column_text_or(row, 1, "?");
    book.author = column_text_or(row, 2, "?");
    book.path = book_location(library, column_text_or(row, 3, ""));
    book.has_cover = row.flag(4);
    book.series_index = series_index_from(row.optional_number(5));
    book.series = column_text(row, 6);
    book.tags = split_tags(column_text(row, 7));
    book.timestamp = column_text_or(row, 8, "");
    return book;
}

// Works in one pass from left to right and does not look again at what it has put in: "&amp;amp;"
// becomes "&amp;". The text to replace must not be empty, or the search would stay at the same
// place for ever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    out.append(text, start);
    text = std::move(out);
}

// Removes every "<" followed by one or more characters other than ">" and a ">".
std::string strip_tags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        // "<>" has nothing between its brackets and stays as text, and so does a "<" at the very
        // end. "1 <b>2</b>" becomes "1 2".
        if (html[i] == '<' && i + 1 < html.size() && html[i + 1] != '>') {
            const std::size_t close = html.find('>', i + 1);
            if (close == std::string_view::npos) {
                // No ">" anywhere after: nothing from here on can match.
                out.append(html.substr(i));
                break;
            }
            i = close + 1;
            continue;
        }
        out.push_back(html[i]);
        ++i;
    }
    return out;
}

}  // namespace

// Series and tags come from subqueries, not joins, so a book with three tags is still one row,
// with the tags in one string.
std::string books_list_statement(bool filtered, bool descending, bool by_author, bool by_date) {
    std::string sql =
        "SELECT b.id, b.title, b.author_sort, b.path, b.has_cover, b.series_index,\n"
        "(SELECT s.name FROM books_series_link bsl JOIN series s ON s.id = bsl.series WHERE "
        "bsl.book = b.id LIMIT 1) AS series,\n"
        "(SELECT group_concat(tg.name, ', ') FROM books_tags_link btl JOIN tags tg ON tg.id = "
        "btl.tag WHERE btl.book = b.id) AS tags,\n"
        "b.timestamp\n"
        "FROM books b";
    // These two placeholders need exactly the two values of filter_values; without a filter
    // nothing may be bound.
    if (filtered) sql += " WHERE b.title LIKE ?1 OR b.author_sort LIKE ?2";
    return sql + list_order(descending, by_author, by_date);
}

// Uses the same condition as the list, so that for the same filter the count equals the number of
// rows listed.
std::string count_statement(bool filtered) {
    std::string sql = "SELECT count(*) FROM books";
    if (filtered) sql += " WHERE title LIKE ?1 OR author_sort LIKE ?2";
    return sql;
}

// The inner joins on authors drop a book without an author, while the left joins keep one without
// a series or comments. Several authors would give several rows; LIMIT 1 keeps one, so name and
// sort name come from the same author.
std::string details_statement() {
    return "SELECT b.title, a.name, s.name, b.series_index, c.text,\n"
           "(SELECT group_concat(tg.name, ', ') FROM books_tags_link btl\n"
           "JOIN tags tg ON btl.tag = tg.id WHERE btl.book = b.id) AS tags,\n"
           "(SELECT pub.name FROM books_publishers_link bpl\n"
           "JOIN publishers pub ON pub.id = bpl.publisher WHERE bpl.book = b.id LIMIT 1) AS "
           "publisher,\n"
           "(SELECT val FROM identifiers WHERE book = b.id AND type = 'isbn' LIMIT 1) AS isbn,\n"
           "b.pubdate, b.timestamp, a.sort\n"
           "FROM books b\n"
           "JOIN books_authors_link bal ON b.id = bal.book\n"
           "JOIN authors a ON bal.author = a.id\n"
           "LEFT JOIN books_series_link bsl ON b.id = bsl.book\n"
           "LEFT JOIN series s ON bsl.series = s.id\n"
           "LEFT JOIN comments c ON b.id = c.book\n"
           "WHERE b.id = ?1 LIMIT 1";
}

// An empty filter leaves out the WHERE clause and its values together; both follow from the same
// flag, since a mismatch would leave placeholders and values out of step.
DbResult<Done> list_books(sqlite3* connection, const LibrarySpec& library, const std::string& filter,
                          bool descending, bool by_author, bool by_date, const RowSink<ListedBook>& each) {
    const bool filtered = !filter.empty();
    return query_each(connection, books_list_statement(filtered, descending, by_author, by_date),
                      filtered ? filter_values(filter) : std::vector<std::string>{},
                      [&](const Row& row) { return listed_book_from_row(row, library); }, each);
}

DbResult<std::vector<ListedBook>> list_books(sqlite3* connection, const LibrarySpec& library,
                                             const std::string& filter, bool descending,
                                             bool by_author, bool by_date) {
    return collected<ListedBook>([&](const auto& each) {
        return list_books(connection, library, filter, descending, by_author, by_date, each);
    });
}

DbResult<std::int64_t> count_books(sqlite3* connection, const std::string& filter) {
    const bool filtered = !filter.empty();
    auto counts = query_rows<std::int64_t>(connection, count_statement(filtered),
                                           filtered ? filter_values(filter) : std::vector<std::string>{},
                                           [](const Row& row) { return row.required_int(0); });
    if (!counts) return fail(std::move(counts).error());
    // count(*) gives one row even for an empty table, so no row at all is an error and not a count
    // of 0.
    if (counts->empty()) return fail(DbError::unreadable("count returned no row"));
    return counts->front();
}

// There are three outcomes: an error, an empty optional when the query finds no row, or the
// details.
DbResult<std::optional<BookDetails>> book_details(sqlite3* connection, std::int64_t book_id) {
    auto statement = Statement::prepare(connection, details_statement());
    if (!statement) return fail(std::move(statement).error());
    if (auto bound = statement->bind(std::vector<std::int64_t>{book_id}); !bound) {
        return fail(std::move(bound).error());
    }
    auto found = statement->step();
    if (!found) return fail(std::move(found).error());
    if (!*found) return std::optional<BookDetails>{};

    // SQLite keeps column values only until the next step or the end of the statement, so all
    // fields are taken while statement is still alive.
    const Row row = statement->row();
    // Title and author have no fallback here, unlike in the list: failing to read either fails the
    // whole call.
    auto title = row.required_text(0);
    if (!title) return fail(std::move(title).error());
    auto author = row.required_text(1);
    if (!author) return fail(std::move(author).error());
    BookDetails details;
    details.id = book_id;
    details.title = std::move(*title);
    details.author = std::move(*author);
    details.series = column_text(row, 2);
    details.series_index = series_index_from(row.optional_number(3));
    // A book without comments keeps the field unset, which is not the same as an empty text.
    if (auto comments = column_text(row, 4)) details.comments = html_to_text(*comments);
    details.tags = column_text(row, 5);
    details.publisher = column_text(row, 6);
    details.isbn = column_text(row, 7);
    details.pubdate = column_text(row, 8);
    details.timestamp = column_text_or(row, 9, "");
    details.author_sort = column_text_or(row, 10, "");
    return std::optional<BookDetails>(std::move(details));
}

// Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as the visible text
// "<b>" and is not taken for a tag. Trimming comes last, to catch spaces that removed tags leave
// at the ends.
std::string html_to_text(std::string_view html) {
    std::string text = strip_tags(html);
    // "&amp;" goes first, so "&amp;lt;" ends as "<".
    replace_all(text, "&amp;", "&");
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&#39;", "'");
    replace_all(text, "&nbsp;", " ");
    return std::string(utf8::trim(text));
}

}  // namespace shelvix::db
