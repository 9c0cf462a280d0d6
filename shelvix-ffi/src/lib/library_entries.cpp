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
    void succeeded() const { add_query_ms(whole_ms(Clock::now() - start_)); }

private:
    Clock::time_point start_ = Clock::now();
};

template <class Rows>
Reply rows_reply(db::DbResult<Rows> rows, const QueryTimer& timer) {
    if (!rows) return fail(rows.error().fmt());
    Json data = *rows;
    timer.succeeded();
    return data;
}

Reply browse(OpenLibrary& open, const std::string& mode, bool descending, bool by_author) {
    sqlite3* connection = open.connection.get();
    const db::LibrarySpec& library = open.library;
    const QueryTimer timer;
    if (mode == "authors") return rows_reply(db::list_authors(connection, library, descending), timer);
    if (mode == "series") {
        return rows_reply(db::list_series(connection, library, descending, by_author), timer);
    }
    if (mode == "tags") return rows_reply(db::list_tags(connection, descending), timer);

    const std::string_view text = mode;
    if (text.starts_with("tag_series:")) {
        const std::string name(utf8::trim(text.substr(11)));
        if (name.empty()) return fail(std::string("missing tag name"));
        const auto tag = db::find_tag_id(connection, name);
        if (!tag) {
            timer.succeeded();
            return Json::array();
        }
        return rows_reply(db::list_series_with_tag(connection, library, *tag, descending, by_author), timer);
    }
    if (text.starts_with("author_books:")) {
        const auto id = parse_drill_id(text.substr(13));
        if (!id) return fail(std::string("bad author id"));
        return rows_reply(db::books_by_author(connection, library, *id), timer);
    }
    if (text.starts_with("series_books:")) {
        const auto id = parse_drill_id(text.substr(13));
        if (!id) return fail(std::string("bad series id"));
        return rows_reply(db::books_in_series(connection, library, *id, descending, by_author), timer);
    }
    return fail("unknown browse mode: " + quoted_value(mode));
}

// Reads the texts, parses the first as the library description and opens the library.
struct Opened {
    std::vector<std::string> texts;
    OpenLibrary library;
};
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
    return run_entry([&]() -> Reply {
        auto opened = open_from({config_json, mode});
        if (!opened) return fail(std::move(opened).error());
        return browse(opened->library, opened->texts[1], descending, by_author);
    });
}

char* shelvix_book_detail(const char* config_json, int64_t book_id) {
    return run_entry([&]() -> Reply {
        auto opened = open_from({config_json});
        if (!opened) return fail(std::move(opened).error());
        const QueryTimer timer;
        auto details = db::book_details(opened->library.connection.get(), book_id);
        if (!details) return fail(details.error().fmt());
        if (!*details) {
            timer.succeeded();
            return fail("unknown book id: " + std::to_string(book_id));
        }
        Json data = **details;
        timer.succeeded();
        return data;
    });
}

char* shelvix_list_books(const char* config_json, const char* filter, bool descending, bool by_author,
                         bool by_date) {
    return run_entry([&]() -> Reply {
        auto opened = open_from({config_json, filter ? filter : ""});
        if (!opened) return fail(std::move(opened).error());
        const QueryTimer timer;
        auto books = db::list_books(opened->library.connection.get(), opened->library.library,
                                    opened->texts[1], descending, by_author, by_date);
        if (!books) return fail(books.error().fmt());
        timer.succeeded();  // the list's time leaves out turning the rows into JSON
        return Json(*books);
    });
}

char* shelvix_test_library(const char* config_json) {
    return run_entry([&]() -> Reply {
        auto opened = open_from({config_json});
        if (!opened) return fail(std::move(opened).error());
        const QueryTimer timer;
        auto count = db::count_books(opened->library.connection.get(), "");
        if (!count) return fail(count.error().fmt());
        timer.succeeded();
        return Json{{"books", *count}};
    });
}

char* shelvix_search(const char* config_json, const char* search_params_json) {
    return run_entry([&]() -> Reply {
        auto texts = arg_strings({config_json, search_params_json});
        if (!texts) return fail(std::move(texts).error());
        auto config = parse_json_argument((*texts)[0], kBadConfigJson);
        if (!config) return fail(std::move(config).error());
        auto request = parse_json_argument((*texts)[1], kBadParamsJson);
        if (!request) return fail(std::move(request).error());
        auto open = open_library_cached(*config);
        if (!open) return fail(std::move(open).error());

        const QueryTimer timer;
        auto found = db::search_books(open->connection.get(), open->library,
                                      db::search_params_from_json(*request));
        if (!found) return fail(found.error().fmt());
        timer.succeeded();
        return Json(*found);
    });
}

char* shelvix_probe_metadata_stale(const char* config_json) {
    return run_entry([&]() -> Reply {
        auto text = arg_string(config_json);
        if (!text) return fail(std::move(text).error());
        auto config = parse_json_argument(*text, kBadConfigJson);
        if (!config) return fail(std::move(config).error());
        auto library = library_config(*config);
        if (!library) return fail(std::move(library).error());
        auto probe = block_on(db::probe_stale(std::move(*library)));
        if (!probe) return fail(probe.error().fmt());
        return Json{{"recorded", probe->recorded}, {"stale", probe->stale ? 1 : 0}, {"stamp", probe->stamp}};
    });
}

char* shelvix_last_load_stats(void) {
    return run_entry([]() -> Reply { return last_diagnostics(); });
}

}
