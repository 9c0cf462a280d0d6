// Timings of the library entries through the shared library, as the GUI calls
// them: each call loads or reuses the library's bytes, opens them and answers
// with an envelope. Every entry runs cold ("fresh", so metadata.db is read
// and loaded again) and on a hit of the bytes cache, with the peak memory the
// case needed and the size of its envelope.
//
//   entries_bench [--benchmark_...] LIBRARY/metadata.db
// or with SHELVIX_BENCH_LIBRARY naming the file.

#include <benchmark/benchmark.h>

#include "bench_library.h"
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shelvix_ffi.h"

namespace {

using Json = nlohmann::json;

// Each call opens the whole library (about 2-3 s on the generated one, with
// its pauses between page batches), so one timed call per case keeps the run
// near a minute and a half.
constexpr int kIterations = 1;

[[noreturn]] void die(const std::string& message) { shelvix::bench::die("entries_bench", message); }

// Copies the envelope and releases it, the way the GUI does.
std::string take(char* envelope) {
    std::string copy = envelope ? envelope : "";
    shelvix_free_string(envelope);
    return copy;
}

bool is_ok(const std::string& envelope) { return envelope.starts_with("{\"ok\":"); }

// A field of /proc/self/status, in KiB.
double status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr);
    }
    die(std::string("no ") + field + " in /proc/self/status");
}

// Starts a new peak: VmHWM drops to the current RSS. Free heap is handed back
// first, else a case could reuse what an earlier one left and show no rise.
double reset_peak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    if (!clear) die("cannot reset the peak RSS through /proc/self/clear_refs");
    return status_kib("VmHWM");
}

struct Entry {
    std::string name;
    std::function<char*(const char* config)> call;
};

void run_case(benchmark::State& state, const Entry& entry, const std::string& config,
              const std::string& warm_up_config) {
    // Within the bytes cache's 60 s: the case's few calls take far less.
    if (!warm_up_config.empty() && !is_ok(take(entry.call(warm_up_config.c_str())))) {
        state.SkipWithError("warm-up call failed");
        return;
    }
    const double base_kib = reset_peak();
    std::size_t envelope_bytes = 0;
    for (auto _ : state) {
        const std::string envelope = take(entry.call(config.c_str()));
        if (!is_ok(envelope)) {
            state.SkipWithError(envelope.substr(0, 200).c_str());
            break;
        }
        envelope_bytes = envelope.size();
    }
    state.counters["peak_MiB"] = (status_kib("VmHWM") - base_kib) / 1024.0;
    state.counters["envelope_B"] = static_cast<double>(envelope_bytes);
}

// The answer's "ok" value; stops the run when the entry answers anything else.
Json ok_of(const std::string& name, char* envelope) {
    const std::string text = take(envelope);
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("ok")) {
        die(name + " does not answer {\"ok\":...}: " + text.substr(0, 300));
    }
    return std::move(parsed["ok"]);
}

std::int64_t id_of(const Json& row) { return row.value("id", std::int64_t{0}); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string path = shelvix::bench::library_path(argc, argv, "entries_bench");
    const std::string folder = std::filesystem::absolute(path).parent_path().string();
    const Json description{{"source", "local"}, {"local_dir", folder}};
    Json fresh_description = description;
    fresh_description["fresh"] = "1";
    const std::string plain = description.dump();
    const std::string fresh = fresh_description.dump();

    // One untimed call of each entry; the drill-down and details ids come from
    // the answers, as the GUI's would.
    const char* config = plain.c_str();
    ok_of("shelvix_test_library", shelvix_test_library(config));
    const Json books = ok_of("shelvix_list_books", shelvix_list_books(config, nullptr, false, false, false));
    const Json authors = ok_of("shelvix_browse authors", shelvix_browse(config, "authors", false, false));
    ok_of("shelvix_browse series", shelvix_browse(config, "series", false, false));
    ok_of("shelvix_browse tags", shelvix_browse(config, "tags", false, false));
    if (!books.is_array() || books.empty() || !authors.is_array() || authors.empty()) {
        die("the library at " + folder + " has no books or no authors");
    }

    // The author with the most books, as the core benchmark drills into.
    const Json* busiest = &authors.front();
    for (const Json& author : authors) {
        const auto count = author.value("book_count", std::int64_t{0});
        const auto best = busiest->value("book_count", std::int64_t{0});
        if (count > best || (count == best && id_of(author) < id_of(*busiest))) busiest = &author;
    }
    const std::string author_mode = "author_books:" + std::to_string(id_of(*busiest));

    // A book in a series from the middle of the library.
    std::int64_t max_id = 0;
    for (const Json& book : books) max_id = std::max(max_id, id_of(book));
    std::int64_t book_id = 0;
    for (const Json& book : books) {
        const std::int64_t id = id_of(book);
        const bool in_series = book.contains("series") && book["series"].is_string();
        if (id >= max_id / 2 && in_series && (book_id == 0 || id < book_id)) book_id = id;
    }
    if (book_id == 0) book_id = id_of(books.front());

    ok_of("shelvix_browse " + author_mode, shelvix_browse(config, author_mode.c_str(), false, false));
    ok_of("shelvix_search", shelvix_search(config, R"({"query":"dune"})"));
    ok_of("shelvix_book_detail", shelvix_book_detail(config, book_id));
    std::fprintf(stderr, "entries_bench: library %s, author id %lld, book id %lld\n", folder.c_str(),
                 static_cast<long long>(id_of(*busiest)), static_cast<long long>(book_id));

    const std::vector<Entry> entries = {
        {"books", [](const char* c) { return shelvix_list_books(c, nullptr, false, false, false); }},
        {"authors", [](const char* c) { return shelvix_browse(c, "authors", false, false); }},
        {"series", [](const char* c) { return shelvix_browse(c, "series", false, false); }},
        {"tags", [](const char* c) { return shelvix_browse(c, "tags", false, false); }},
        {"books_by_author",
         [author_mode](const char* c) { return shelvix_browse(c, author_mode.c_str(), false, false); }},
        {"search", [](const char* c) { return shelvix_search(c, R"({"query":"dune"})"); }},
        {"details", [book_id](const char* c) { return shelvix_book_detail(c, book_id); }},
        {"test_library", [](const char* c) { return shelvix_test_library(c); }},
    };

    // The work runs on the library's own threads: read the wall time, not the CPU time.
    for (const Entry& entry : entries) {
        benchmark::RegisterBenchmark(("entry/" + entry.name + "/cold").c_str(),
                                     [&entry, &fresh](benchmark::State& state) {
                                         run_case(state, entry, fresh, "");
                                     })
            ->Iterations(kIterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("entry/" + entry.name + "/hit").c_str(),
                                     [&entry, &plain](benchmark::State& state) {
                                         run_case(state, entry, plain, plain);
                                     })
            ->Iterations(kIterations)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
