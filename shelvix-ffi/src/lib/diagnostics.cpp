/*
 * Builds the JSON record of a library load and keeps the latest one in a single slot shared by all
 * threads. Both builders start from the same zeroed record, so a load and a cache hit give the
 * same keys. A record is stored first and its query time written into it afterwards, since storing
 * replaces the whole record.
 */
#include "diagnostics.h"

#include <optional>

#include "guarded.h"

namespace shelvix::ffi {
namespace {

Guarded<std::optional<Json>>& store() {
    static auto* last = new Guarded<std::optional<Json>>();
    return *last;
}

Json zeroed_record() {
    return Json{{"attempts", 0},          {"bytes", 0},         {"cached", false},
                {"chunks_done", 0},       {"chunks_total", 0},  {"connect_ms", 0},
                {"copy_age_secs", 0},     {"copy_hit", false},  {"copy_ms", 0},
                {"copy_stale", false},    {"evict_n", 0},       {"fetch1_chunks_done", 0},
                {"fetch1_chunks_total", 0}, {"fetch1_connect_ms", 0}, {"fetch1_evict_n", 0},
                {"fetch1_ms", 0},         {"fetch1_pooled", "n/a"}, {"fetch1_read_ms", 0},
                {"fetch2_ms", 0},         {"open_ms", 0},       {"pooled", "n/a"},
                {"query_ms", 0},          {"read_ms", 0}};
}

// The six figures recorded for the first and for the last attempt alike.
void put_fetch_figures(Json& record, const std::string& prefix, const smb::FetchStats& stats) {
    // With the prefix "fetch1_" this sets "fetch1_pooled"; with an empty one, "pooled".
    record[prefix + "pooled"] = pooled_text(stats);
    record[prefix + "connect_ms"] = stats.connect_ms;
    record[prefix + "read_ms"] = stats.read_ms;
    record[prefix + "evict_n"] = stats.evict_n;
    record[prefix + "chunks_done"] = stats.chunks_done;
    record[prefix + "chunks_total"] = stats.chunks_total;
}

}  // namespace

const char* pooled_text(const smb::FetchStats& stats) {
    // Tests whether the flag is set at all; its value is read only below, so a false gives "miss",
    // not "n/a".
    if (!stats.pooled) return "n/a";
    return *stats.pooled ? "hit" : "miss";
}

Json build_load_diagnostics(const AttemptFigures& figures) {
    Json record = zeroed_record();
    record["attempts"] = figures.attempts;
    record["fetch1_ms"] = figures.fetch1_ms;
    record["fetch2_ms"] = figures.fetch2_ms;
    put_fetch_figures(record, "fetch1_", figures.first);
    put_fetch_figures(record, "", figures.last);
    record["copy_hit"] = figures.facts.copy_hit;
    record["copy_stale"] = figures.facts.copy_stale;
    record["copy_ms"] = figures.facts.copy_ms;
    record["copy_age_secs"] = figures.facts.copy_age_secs;
    // put_fetch_figures leaves the byte count out, so it is set here, from the last attempt alone.
    record["bytes"] = figures.last.bytes;
    return record;
}

Json hit_diagnostics(std::uint64_t bytes, std::uint64_t open_ms) {
    Json record = zeroed_record();
    record["bytes"] = bytes;
    record["open_ms"] = open_ms;
    record["cached"] = true;
    return record;
}

void set_last_diagnostics(Json record) {
    (void)store().with([&](std::optional<Json>& last) {
        last = std::move(record);
        return true;
    });
}

void add_query_ms(std::uint64_t query_ms) {
    (void)store().with([&](std::optional<Json>& last) {
        // Assigns rather than adds: 5 and then 7 leave 7. With no record stored the figure is
        // dropped.
        if (last && last->is_object()) (*last)["query_ms"] = query_ms;
        return true;
    });
}

Json last_diagnostics() {
    // Copied while the lock is held, so a later store cannot change what the caller reads.
    auto copy = store().with([](std::optional<Json>& last) { return last.value_or(Json::object()); });
    return copy ? *copy : Json::object();
}

}  // namespace shelvix::ffi
