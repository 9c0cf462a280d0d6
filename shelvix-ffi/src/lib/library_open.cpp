/*
 * Turns a library description into an in-memory database connection. The byte cache is asked
 * first; on a miss, or when "fresh" is set, the calling thread waits for a load on the runtime,
 * and a second load follows only if the first timed out. Loaded bytes go into the cache before
 * they are opened, so later calls with the same key can skip the load. The figures of the attempts
 * are gathered along the way and published only when "diag" is set.
 */
#include "library_open.h"

#include <atomic>

#include "bytes_cache.h"
#include "db/copy_source.h"
#include "db/open.h"
#include "diagnostics.h"
#include "library_config.h"
#include "runtime.h"

namespace shelvix::ffi {
namespace {

using Clock = std::chrono::steady_clock;

// Atomic because a test may change it while another thread starts a load. Held as a plain count,
// 30000 by default.
std::atomic<std::int64_t> attempt_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultAttemptLimit).count()};

// The retry depends on this wording: timed_load reports its limit as "timed out", and changing
// either text alone would end the second attempts.
bool timed_out(const std::string& message) { return message.find("timed out") != std::string::npos; }

// Opens the bytes; with diag, also how long that took.
struct Opened {
    db::DbResult<db::Connection> connection;
    std::uint64_t open_ms;
};
Opened open_bytes(const Bytes& bytes) {
    const auto start = Clock::now();
    auto connection = db::open_in_memory(bytes);
    return {std::move(connection), whole_ms(Clock::now() - start)};
}

}  // namespace

std::uint64_t whole_ms(Clock::duration duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // A negative count would wrap to a huge unsigned number, so it becomes 0. Fractions are cut
    // off: 1.9 ms gives 1.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::chrono::milliseconds attempt_limit() { return std::chrono::milliseconds(attempt_limit_ms.load()); }

void set_attempt_limit_for_tests(std::chrono::milliseconds limit) { attempt_limit_ms.store(limit.count()); }

std::string diag_message(bool diag, std::uint64_t fetch1_ms, std::uint64_t fetch2_ms,
                         const smb::FetchStats& second) {
    std::string message =
        "Could not reach the Calibre library (timed out reading metadata.db - check host/share/path)";
    if (diag) {
        message += " [diag attempts=2 fetch1_ms=" + std::to_string(fetch1_ms) +
                   " fetch2_ms=" + std::to_string(fetch2_ms) + " pooled=" + pooled_text(second) +
                   " connect_ms=" + std::to_string(second.connect_ms) +
                   " read_ms=" + std::to_string(second.read_ms) + "]";
    }
    return message;
}

Task<LoadOutcome> timed_load(db::LibrarySpec library, bool fresh) {
    // Shared with the load, so the figures it wrote can still be read here after it was cut off.
    auto sink = std::make_shared<smb::FetchSink>();
    const auto limit = attempt_limit();
    const auto start = Clock::now();
    auto load = db::load_library(library, sink, fresh);
    auto timed = with_timeout(std::move(load), limit);
    auto finished = co_await std::move(timed);
    // The outcome is a placeholder that each path below replaces. The time is taken here, so
    // reading the copy later is not part of it.
    LoadOutcome result{fail(std::string()), {}, whole_ms(Clock::now() - start)};

    if (finished) {
        result.stats = finished->figures;
        // A load that ended by itself is final for this attempt; its own error is passed on
        // without trying the copy.
        if (finished->outcome) result.outcome = std::move(*finished->outcome);
        else result.outcome = fail(finished->outcome.error().fmt());
        co_return result;
    }

    // Abandoned at the limit: the figures are what the fetch had written so far.
    result.stats = sink->snapshot();
    // An abandoned attempt never shows less than the limit: 29999 ms measured against 30 s is
    // reported as 30000.
    result.elapsed_ms = std::max<std::uint64_t>(result.elapsed_ms, whole_ms(limit));
    // After a time-out an SMB library may still be answered from the core's
    // copy, when that copy was read from this library.
    if (const auto* smb = std::get_if<db::SmbLibrary>(&library); smb && !fresh) {
        auto read = run_blocking([smb = *smb] { return db::read_library_copy(smb); });
        if (auto copy = co_await std::move(read)) {
            db::LoadFacts facts;
            facts.copy_stale = true;
            result.outcome = db::LoadedLibrary{std::move(copy->bytes), facts};
            co_return result;
        }
    }
    result.outcome = fail(std::string("timed out"));
    co_return result;
}

Expected<OpenLibrary, std::string> open_library_cached(const Json& config) {
    auto library = library_config(config);
    if (!library) return fail(std::move(library).error());
    const std::string key = cache_key(config);
    // Skips the cache look-up and the fallback copy, yet the loaded bytes are still stored below
    // and replace what later calls find.
    const bool fresh = config_flag(config, "fresh");
    const bool diag = config_flag(config, "diag");

    if (!fresh) {
        // Three results: an error, a null pointer for a miss, or the bytes, which the shared
        // pointer keeps alive while they are opened.
        auto cached = db_cache().lookup(key);
        if (!cached) return fail("db cache poisoned: " + cached.error());
        if (const SharedBytes& bytes = *cached) {
            auto opened = open_bytes(*bytes);
            if (!opened.connection) return fail(opened.connection.error().fmt());
            if (diag) set_last_diagnostics(hit_diagnostics(bytes->size(), opened.open_ms));
            return OpenLibrary{std::move(*opened.connection), std::move(*library)};
        }
    }

    LoadOutcome first = block_on(timed_load(*library, fresh));
    std::optional<LoadOutcome> second;
    if (!first.outcome && timed_out(first.outcome.error())) second = block_on(timed_load(*library, fresh));
    LoadOutcome& last = second ? *second : first;

    AttemptFigures figures;
    figures.attempts = second ? 2 : 1;
    figures.fetch1_ms = first.elapsed_ms;
    // If the first attempt stops at 30000 ms and the second ends after 4200, the record has
    // attempts 2, fetch1_ms 30000 and fetch2_ms 4200. With one attempt this is 0 and first and
    // last hold the same figures.
    figures.fetch2_ms = second ? second->elapsed_ms : 0;
    figures.first = first.stats;
    figures.last = last.stats;
    if (last.outcome) figures.facts = last.outcome->facts;
    Json record = build_load_diagnostics(figures);

    if (!last.outcome) {
        std::string message = last.outcome.error();
        // Only two time-outs give the long message; a second attempt that failed otherwise keeps
        // its own error.
        if (second && timed_out(message)) {
            message = diag_message(diag, first.elapsed_ms, second->elapsed_ms, second->stats);
        }
        if (diag) set_last_diagnostics(std::move(record));
        return fail(std::move(message));
    }

    // Moves the bytes out of the outcome, so the facts and the record must be taken before this.
    auto bytes = std::make_shared<const Bytes>(std::move(last.outcome->bytes));
    db_cache().store(key, bytes);
    auto opened = open_bytes(*bytes);
    if (!opened.connection) return fail(opened.connection.error().fmt());
    if (diag) {
        record["open_ms"] = opened.open_ms;
        record["bytes"] = bytes->size();
        set_last_diagnostics(std::move(record));
    }
    return OpenLibrary{std::move(*opened.connection), std::move(*library)};
}

}  // namespace shelvix::ffi
