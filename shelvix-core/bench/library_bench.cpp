// Timings of the library queries on a large generated library. Each query runs
// through the core and, next to it, as the same statement straight through
// SQLite, so the cost the core adds over SQLite itself shows.
//
//   library_bench [--benchmark_...] LIBRARY/metadata.db
// or with SHELVIX_BENCH_LIBRARY naming the file.

#include <benchmark/benchmark.h>

#include "bench_library.h"
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/json_writer.h"
#include "db/books.h"
#include "db/browse.h"
#include "db/open.h"
#include "db/search.h"

namespace {

using namespace shelvix;

// Builds a list of queries, pairing a core call with its plain SQLite twin, checks that the two
// agree on row count, and hands both to Google Benchmark. The database file is read into memory
// once, and one connection opened from those bytes serves every query, while the open benchmark
// makes its own from the same bytes. The closures keep a bare pointer to that connection and a
// reference to the bytes, so main must hold both until the benchmarks have run. A failed query
// ends the program; a failed open in its benchmark is reported there.
[[noreturn]] void die(const std::string& message) { bench::die("library_bench", message); }

db::Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return db::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Prepares, binds, steps every row and reads each column once, the way a
// hand-written caller of SQLite would. Returns the row count.
template <class Value>
std::size_t run_raw(sqlite3* connection, const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement,
                           nullptr) != SQLITE_OK) {
        die(std::string("prepare: ") + sqlite3_errmsg(connection));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] is bound to ?1.
        const int index = static_cast<int>(i) + 1;
        if constexpr (std::is_same_v<Value, std::int64_t>) {
            sqlite3_bind_int64(statement, index, values[i]);
        } else {
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the
            // caller's strings must stay unchanged until the statement is finalized.
            sqlite3_bind_text(statement, index, values[i].data(), static_cast<int>(values[i].size()),
                              SQLITE_STATIC);
        }
    }
    std::size_t rows = 0;
    std::uint64_t checksum = 0;
    int rc;
    // The last code stays in rc, so the check after the loop can tell the end of the rows from an
    // error halfway.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(statement, column)) {
                case SQLITE_INTEGER:
                    checksum += static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
                    break;
                case SQLITE_FLOAT:
                    checksum += static_cast<std::uint64_t>(sqlite3_column_double(statement, column));
                    break;
                case SQLITE_NULL:
                    break;
                default: {
                    // Text and blobs land here. The text is fetched before its length, because the
                    // fetch may convert the value and change the byte count. An empty value adds 0
                    // and its pointer is not read.
                    const unsigned char* text = sqlite3_column_text(statement, column);
                    const int bytes = sqlite3_column_bytes(statement, column);
                    checksum += static_cast<std::uint64_t>(bytes) + (bytes > 0 ? text[0] : 0);
                }
            }
        }
        ++rows;
    }
    if (rc != SQLITE_DONE) die(std::string("step: ") + sqlite3_errmsg(connection));
    sqlite3_finalize(statement);
    // Without a visible use of the checksum, the optimizer could drop the sums that stand for
    // reading the columns.
    benchmark::DoNotOptimize(checksum);
    return rows;
}

std::size_t row_count(const auto& rows) { return rows.size(); }
// Chosen over the general overload for an optional result, which has no size(). An absent row
// counts 0, matching a raw statement that steps no row.
template <class T>
std::size_t row_count(const std::optional<T>& row) {
    return row ? 1 : 0;
}

// The rows written as the entries write them: straight into one text.
void write_rows(JsonWriter& out, const auto& rows) {
    out.begin_array();
    for (const auto& row : rows) db::write_json(out, row);
    out.end_array();
}
// A single row is written bare, not as an array of one, and an absent row becomes null.
template <class T>
void write_rows(JsonWriter& out, const std::optional<T>& row) {
    if (row) db::write_json(out, *row);
    else out.null();
}

// One query, three ways: through the core, through the core and on to JSON
// text, and as its bare statement.
struct Query {
    std::string name;
    std::function<std::size_t(bool as_json)> core;
    std::function<std::size_t()> raw;
};

// Wraps a core call so that it yields a row count like the raw side. The result is local to the
// closure, so freeing the rows is part of the measured time.
template <class Run>
std::function<std::size_t(bool)> through_core(Run run) {
    return [run](bool as_json) -> std::size_t {
        auto result = run();
        if (!result) die(result.error().fmt());
        if (as_json) {
            // A new writer for each call makes every run build its text from the start.
            JsonWriter out;
            write_rows(out, *result);
            benchmark::DoNotOptimize(out.text().data());
        }
        return row_count(*result);
    };
}

// Takes the first column of the first row and ignores any further rows. A library with no matching
// row, such as one without series, ends the program here.
std::int64_t first_id(sqlite3* connection, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK) {
        die(std::string("prepare: ") + sqlite3_errmsg(connection));
    }
    if (sqlite3_step(statement) != SQLITE_ROW) die(std::string("no row for: ") + sql);
    const std::int64_t id = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return id;
}

std::vector<Query> make_queries(sqlite3* connection, const db::LibrarySpec& library) {
    // Picks the author with the most books, so the drill-down has real work. Ties go to the lowest
    // id: if authors 4 and 9 both have 30 links, 4 is taken, which keeps runs on the same library
    // comparable.
    const std::int64_t author_id = first_id(
        connection,
        "SELECT author FROM books_authors_link GROUP BY author ORDER BY COUNT(*) DESC, author LIMIT 1");
    const std::int64_t series_id = first_id(
        connection,
        "SELECT series FROM books_series_link GROUP BY series ORDER BY COUNT(*) DESC, series LIMIT 1");
    // A book with every detail filled, from the middle of the library.
    const std::int64_t book_id = first_id(
        connection,
        "SELECT b.id FROM books b JOIN comments c ON c.book = b.id\n"
        "JOIN books_series_link bsl ON bsl.book = b.id\n"
        "JOIN books_publishers_link bpl ON bpl.book = b.id\n"
        "JOIN identifiers i ON i.book = b.id AND i.type = 'isbn'\n"
        "WHERE b.id >= (SELECT MAX(id) / 2 FROM books) ORDER BY b.id LIMIT 1");

    db::SearchParams search;
    search.query = "dune";
    // Built once here, so the raw search timing leaves out the cost of building the statement.
    const db::SearchStatement search_statement = db::build_search(search);
    const std::string filter = "dune";
    // Two copies of the pattern %dune%, which are bound as ?1 and ?2.
    const std::vector<std::string> filter_values(2, "%" + filter + "%");
    const std::vector<std::int64_t> none;

    // Returns a closure that owns its SQL and ids, since it runs long after this function has
    // returned. The connection is a borrowed pointer.
    const auto raw_ids = [connection](std::string sql, std::vector<std::int64_t> ids) {
        return [connection, sql = std::move(sql), ids = std::move(ids)] {
            return run_raw(connection, sql, ids);
        };
    };
    // The closure's own copy of the texts is what keeps them alive for the SQLITE_STATIC binding
    // in run_raw.
    const auto raw_texts = [connection](std::string sql, std::vector<std::string> texts) {
        return [connection, sql = std::move(sql), texts = std::move(texts)] {
            return run_raw(connection, sql, texts);
        };
    };

    // The flags of a core call and of its raw statement must describe the same query. Change them
    // together: main compares row counts alone, so a different order or set of columns would go
    // unnoticed.
    return {
        {"books",
         through_core([=] { return db::list_books(connection, library, "", false, false, false); }),
         raw_ids(db::books_list_statement(false, false, false, false), none)},
        {"books_filtered",
         through_core([=] { return db::list_books(connection, library, filter, false, false, false); }),
         raw_texts(db::books_list_statement(true, false, false, false), filter_values)},
        {"authors", through_core([=] { return db::list_authors(connection, library, false); }),
         raw_ids(db::authors_statement(false), none)},
        {"series", through_core([=] { return db::list_series(connection, library, false, false); }),
         raw_ids(db::series_statement(false, false), none)},
        {"tags", through_core([=] { return db::list_tags(connection, false); }),
         raw_ids(db::tags_statement(false), none)},
        {"books_by_author",
         through_core([=] { return db::books_by_author(connection, library, author_id); }),
         raw_ids(db::author_drill_statement(), {author_id})},
        {"books_in_series",
         through_core([=] { return db::books_in_series(connection, library, series_id, false, true); }),
         raw_ids(db::series_drill_statement(false, true), {series_id})},
        {"search", through_core([=] { return db::search_books(connection, library, search); }),
         raw_texts(search_statement.sql, search_statement.values)},
        {"details", through_core([=] { return db::book_details(connection, book_id); }),
         raw_ids(db::details_statement(), {book_id})},
    };
}

void register_open(const db::Bytes& bytes) {
    benchmark::RegisterBenchmark("open_in_memory", [&bytes](benchmark::State& state) {
        for (auto _ : state) {
            // The connection is destroyed at the end of each pass, so closing it is timed along
            // with the copy.
            auto connection = db::open_in_memory(bytes);
            if (!connection) {
                state.SkipWithError(connection.error().fmt().c_str());
                // Google Benchmark needs the loop to be left by hand after SkipWithError.
                break;
            }
        }
        // Binary megabytes: 52,428,800 bytes show as 50.
        state.counters["MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    })
        // The copy pauses between page batches by design: a few runs are enough.
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

// The functions are copied into the registered closures, so the Query itself need not outlive this
// call.
void register_query(const Query& query) {
    const auto add = [](const std::string& name, std::function<std::size_t()> run) {
        benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) {
            std::size_t rows = 0;
            // Overwritten on each pass, so the counter shows the rows of one run and not a sum
            // over the iterations.
            for (auto _ : state) rows = run();
            state.counters["rows"] = static_cast<double>(rows);
        })->Unit(benchmark::kMillisecond);
    };
    add(query.name + "/core", [core = query.core] { return core(false); });
    // This runs the query again and then writes it, so the cost of the JSON is the difference from
    // the /core figure.
    add(query.name + "/core_json", [core = query.core] { return core(true); });
    add(query.name + "/raw_sqlite", query.raw);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the --benchmark_ flags out of argv first, so that the path lookup sees what is left.
    benchmark::Initialize(&argc, argv);
    const std::string path = bench::library_path(argc, argv, "library_bench");

    const db::Bytes bytes = read_file(path);
    auto connection = db::open_in_memory(bytes);
    if (!connection) die("open " + path + ": " + connection.error().fmt());
    // Made absolute before the parent is taken: a bare "metadata.db" has an empty parent path,
    // while its absolute form gives the current folder.
    const db::LibrarySpec library =
        db::LocalLibrary{std::filesystem::absolute(path).parent_path().string()};

    const std::vector<Query> queries = make_queries(connection->get(), library);
    // One untimed run of each pair: both must see the same rows, else the
    // comparison says nothing. This also warms the page cache.
    for (const Query& query : queries) {
        const std::size_t core_rows = query.core(false);
        const std::size_t raw_rows = query.raw();
        // Two zeros agree but measure nothing, so an empty result ends the program as well.
        if (core_rows != raw_rows || core_rows == 0) {
            die(query.name + ": core gave " + std::to_string(core_rows) + " rows, SQLite " +
                std::to_string(raw_rows));
        }
    }

    register_open(bytes);
    for (const Query& query : queries) register_query(query);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
