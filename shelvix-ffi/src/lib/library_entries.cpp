// The library query entries: browse lists and drill-downs, details, the book
// list, the library test, search and the staleness probe.

#include <chrono>

#include "common/utf8.h"
#include "db/books.h"
#include "db/browse.h"
#include "db/probe.h"
#include "db/search.h"
#include "diagnostics.h"
#include "drill_id.h"
#include "frame.h"
#include "json_argument.h"
#include "library_config.h"
#include "library_open.h"
#include "runtime.h"

namespace shelvix::ffi {
namespace {

using Clock = std::chrono::steady_clock;

// Measures a query for the load diagnostics; handed on only when it succeeded.
class QueryTimer {
public:
    // Gives the time since the timer was built less the time spent in leave_out, so 120 ms with 45
    // ms left out is handed on as 75. A path that returns without this call adds nothing to the
    // query figure.
    void succeeded() const { add_query_ms(whole_ms(Clock::now() - start_ - left_out_)); }

    // Runs work whose time the figure leaves out.
    template <class Work>
    void leave_out(Work&& work) {
        const auto start = Clock::now();
        work();
        // Adds up over calls, because a streamed query comes here once per row. The sum stays in
        // clock ticks, so rows that take less than a millisecond still count.
        left_out_ += Clock::now() - start;
    }

private:
    // Declaring a timer starts it. The entries declare theirs after the library is open, which
    // keeps load time out of the query figure.
    Clock::time_point start_ = Clock::now();
    Clock::duration left_out_{};
};

// What the figure of a list covers: the query with turning its rows into
// JSON, or the query alone.
enum class Timed { WithJson, QueryOnly };

// Runs a query that hands its rows to a sink, writing each row into the
// envelope's array as it comes. A failed query drops what was written.
template <class Record, class Query>
WrittenReply streamed_rows(Query&& query, QueryTimer& timer, Timed timed = Timed::WithJson) {
    OkEnvelope envelope;
    JsonWriter& out = envelope.data();
    out.begin_array();
    // Refers to the local envelope and timer, so it is valid only while the query below runs.
    const db::RowSink<Record> write_row = [&](Record& row) {
        if (timed == Timed::WithJson) write_json(out, row);
        else timer.leave_out([&] { write_json(out, row); });
    };
    // On failure the array may be half written; the early return leaves the envelope behind and
    // answers with the error alone.
    const db::DbResult<Done> done = query(write_row);
    if (!done) return fail(done.error().fmt());
    // Closes the array before the envelope is handed out; a query without rows still answers with
    // an empty array.
    out.end_array();
    timer.succeeded();
    return envelope;
}

// Whole-word modes are compared first, then the prefixes that carry an argument. The flags reach
// only the queries that take them: "tags" ignores by_author, and "author_books:" ignores both
// flags.
WrittenReply browse(OpenLibrary& open, const std::string& mode, bool descending, bool by_author) {
    sqlite3* connection = open.connection.get();
    const db::LibrarySpec& library = open.library;
    QueryTimer timer;
    if (mode == "authors") {
        return streamed_rows<db::AuthorGroup>(
            [&](const auto& each) { return db::list_authors(connection, library, descending, each); }, timer);
    }
    if (mode == "series") {
        return streamed_rows<db::SeriesGroup>(
            [&](const auto& each) { return db::list_series(connection, library, descending, by_author, each); },
            timer);
    }
    if (mode == "tags") {
        return streamed_rows<db::TagCount>(
            [&](const auto& each) { return db::list_tags(connection, descending, each); }, timer);
    }

    const std::string_view text = mode;
    if (text.starts_with("tag_series:")) {
        // 11 is the length of "tag_series:", so "tag_series: Space Opera" looks up "Space Opera".
        // A name that is empty after trimming is refused before any look-up.
        const std::string name(utf8::trim(text.substr(11)));
        if (name.empty()) return fail(std::string("missing tag name"));
        const auto tag = db::find_tag_id(connection, name);
        // An unknown tag is not an error: the query ends at once without rows and the reply is an
        // ok envelope with an empty array.
        return streamed_rows<db::SeriesGroup>(
            [&](const auto& each) -> db::DbResult<Done> {
                if (!tag) return Done{};  // no such tag: no series
                return db::list_series_with_tag(connection, library, *tag, descending, by_author, each);
            },
            timer);
    }
    if (text.starts_with("author_books:")) {
        // 13 is the length of "author_books:" and also of "series_books:" below, so
        // "author_books:42" hands "42" to parse_drill_id.
        const auto id = parse_drill_id(text.substr(13));
        if (!id) return fail(std::string("bad author id"));
        return streamed_rows<db::DrillBook>(
            [&](const auto& each) { return db::books_by_author(connection, library, *id, each); }, timer);
    }
    if (text.starts_with("series_books:")) {
        const auto id = parse_drill_id(text.substr(13));
        if (!id) return fail(std::string("bad series id"));
        return streamed_rows<db::DrillBook>(
            [&](const auto& each) {
                return db::books_in_series(connection, library, *id, descending, by_author, each);
            },
            timer);
    }
    // The comparisons are exact, so "Authors" with a capital letter ends here too.
    return fail("unknown browse mode: " + quoted_value(mode));
}

// Reads the texts, parses the first as the library description and opens the library.
struct Opened {
    // In the order of the arguments: the library description first, then what the entry itself
    // reads, such as texts[1] for the browse mode.
    std::vector<std::string> texts;
    OpenLibrary library;
};
// Needs at least one argument, since the first text is read without a check. All texts are
// converted before the library is opened, so a bad argument costs no load.
Expected<Opened, std::string> open_from(std::initializer_list<const char*> arguments) {
    auto texts = arg_strings(arguments);
    if (!texts) return fail(std::move(texts).error());
    auto config = parse_json_argument(texts->front(), kBadConfigJson);
    if (!config) return fail(std::move(config).error());
    auto library = open_library_cached(*config);
    if (!library) return fail(std::move(library).error());
    return Opened{std::move(*texts), std::move(*library)};
}

}  // namespace
}  // namespace shelvix::ffi

using namespace shelvix;
using namespace shelvix::ffi;

extern "C" {

char* shelvix_browse(const char* config_json, const char* mode, bool descending, bool by_author) {
    return run_entry([&]() -> WrittenReply {
        auto opened = open_from({config_json, mode});
        if (!opened) return fail(std::move(opened).error());
        // opened owns the connection and outlives this call, so the database stays open until the
        // last row is written.
        return browse(opened->library, opened->texts[1], descending, by_author);
    });
}

char* shelvix_book_detail(const char* config_json, int64_t book_id) {
    return run_entry([&]() -> WrittenReply {
        auto opened = open_from({config_json});
        if (!opened) return fail(std::move(opened).error());
        const QueryTimer timer;
        auto details = db::book_details(opened->library.connection.get(), book_id);
        if (!details) return fail(details.error().fmt());
        // Two layers: the outer result tells whether the query worked, the inner one whether the
        // book exists. An unknown id still counts as a finished query, so its time is recorded
        // although the reply is an error.
        if (!*details) {
            timer.succeeded();
            return fail("unknown book id: " + std::to_string(book_id));
        }
        OkEnvelope envelope;
        write_json(envelope.data(), **details);
        timer.succeeded();
        return envelope;
    });
}

char* shelvix_list_books(const char* config_json, const char* filter, bool descending, bool by_author,
                         bool by_date) {
    return run_entry([&]() -> WrittenReply {
        // A null filter is allowed and becomes an empty text before arg_strings sees it.
        auto opened = open_from({config_json, filter ? filter : ""});
        if (!opened) return fail(std::move(opened).error());
        QueryTimer timer;
        return streamed_rows<db::ListedBook>(
            [&](const auto& each) {
                return db::list_books(opened->library.connection.get(), opened->library.library,
                                      opened->texts[1], descending, by_author, by_date, each);
            },
            timer, Timed::QueryOnly);
    });
}

char* shelvix_test_library(const char* config_json) {
    return run_entry([&]() -> Reply {
        auto opened = open_from({config_json});
        if (!opened) return fail(std::move(opened).error());
        const QueryTimer timer;
        // The library is opened the usual way, so without "fresh" in the description cached bytes
        // can answer and the source is not contacted.
        auto count = db::count_books(opened->library.connection.get(), "");
        if (!count) return fail(count.error().fmt());
        timer.succeeded();
        return Json{{"books", *count}};
    });
}

char* shelvix_search(const char* config_json, const char* search_params_json) {
    return run_entry([&]() -> WrittenReply {
        auto texts = arg_strings({config_json, search_params_json});
        if (!texts) return fail(std::move(texts).error());
        auto config = parse_json_argument((*texts)[0], kBadConfigJson);
        if (!config) return fail(std::move(config).error());
        // Parsed before the library is opened, so malformed search parameters are refused without
        // a load; open_from would open the library first.
        auto request = parse_json_argument((*texts)[1], kBadParamsJson);
        if (!request) return fail(std::move(request).error());
        auto open = open_library_cached(*config);
        if (!open) return fail(std::move(open).error());

        QueryTimer timer;
        const db::SearchParams params = db::search_params_from_json(*request);
        return streamed_rows<db::FoundBook>(
            [&](const auto& each) { return db::search_books(open->connection.get(), open->library, params, each); },
            timer, Timed::QueryOnly);
    });
}

char* shelvix_probe_metadata_stale(const char* config_json) {
    return run_entry([&]() -> Reply {
        auto text = arg_string(config_json);
        if (!text) return fail(std::move(text).error());
        auto config = parse_json_argument(*text, kBadConfigJson);
        if (!config) return fail(std::move(config).error());
        // Reads the description directly instead of through open_library_cached: the probe needs
        // no open database and leaves the byte cache alone.
        auto library = library_config(*config);
        if (!library) return fail(std::move(library).error());
        auto probe = block_on(db::probe_stale(std::move(*library)));
        if (!probe) return fail(probe.error().fmt());
        // "stale" goes out as the number 1 or 0, not as a JSON boolean.
        return Json{{"recorded", probe->recorded}, {"stale", probe->stale ? 1 : 0}, {"stamp", probe->stamp}};
    });
}

char* shelvix_last_load_stats(void) {
    // open_library_cached records figures only for calls with "diag" on, so the reply may describe
    // an earlier call than the latest one.
    return run_entry([]() -> Reply { return last_diagnostics(); });
}

}
