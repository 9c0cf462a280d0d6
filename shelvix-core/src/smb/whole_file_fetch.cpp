#include "smb/whole_file_fetch.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "smb/chunked_read.h"
#include "smb/connection_pool.h"
#include "smb/fetch_notes.h"
#include "smb/pool_key.h"
#include "smb/smb_error.h"

namespace shelvix::smb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadAttempts = 3;
constexpr auto kSharingPause = std::chrono::seconds(1);
constexpr const char* kEmptyFileText = "empty file";

// An empty file is no library and no cover: not found, whatever its text says.
SmbFailure empty_file() { return SmbFailure{SmbFailureKind::NotFound, kEmptyFileText}; }

}  // namespace

Task<FileFetch> pooled_fetch_file(SmbLogin login, std::string share, std::string path, FetchSinkPtr sink,
                                  std::uint64_t max_bytes) {
    PoolKey key = PoolKey::make(login, share);
    FetchStats own;
    const auto start = Clock::now();

    auto take = pool_take(key, login, share);
    auto taken = co_await std::move(take);
    if (!taken) co_return FileFetch{fail(std::move(taken.error())), own};
    SmbConnection connection = std::move(taken->connection);

    own.connect_ms = elapsed_ms(start, Clock::now());
    own.pooled = taken->pooled;
    own.evict_n = taken->evicted;
    note_connection(sink, *own.pooled, own.connect_ms, own.evict_n);

    const auto read_start = Clock::now();
    SmbFailure failure{SmbFailureKind::Unreachable, {}};  // set by every failed attempt
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        auto read = read_file(connection, path, sink, max_bytes);
        auto file = co_await std::move(read);
        if (file && !file->bytes.empty()) {
            own.read_ms = elapsed_ms(read_start, Clock::now());
            own.bytes = file->bytes.size();
            pool_give_back(std::move(key), std::move(connection));
            note_read(sink, own.read_ms, own.bytes);
            read_stats(sink, own);
            co_return FileFetch{std::move(file->bytes), own, file->version};
        }
        if (file) {
            failure = empty_file();
            break;
        }
        failure = classify_error(file.error());
        if (failure.kind != SmbFailureKind::Sharing) break;
        // Also after the last attempt, so a file that stays locked costs
        // three pauses.
        asio::steady_timer pause(co_await asio::this_coro::executor, kSharingPause);
        co_await pause.async_wait(asio::use_awaitable);
    }

    own.read_ms = elapsed_ms(read_start, Clock::now());
    note_read(sink, own.read_ms, own.bytes);

    if (failure.text == kEmptyFileText) {
        // Also a failure of that very text; no fresh connection is tried.
        failure = empty_file();
    } else if (failure.kind == SmbFailureKind::TooLarge) {
        // Refused from its size, the file closed again: the connection is as
        // good as after a read, and the next file (a cover's, often) can use it.
        pool_give_back(std::move(key), std::move(connection));
    } else if (is_transient_error(failure.text)) {
        const auto connect_start = Clock::now();
        auto fresh_connect = connect_fresh(login, share);
        auto fresh = co_await std::move(fresh_connect);
        if (fresh) {
            own.pooled = false;
            own.connect_ms = elapsed_ms(connect_start, Clock::now());
            note_fresh_connection(sink, false, own.connect_ms);
            const auto fresh_read_start = Clock::now();
            auto read = read_file(*fresh, path, sink, max_bytes);
            auto file = co_await std::move(read);
            own.read_ms = elapsed_ms(fresh_read_start, Clock::now());
            if (file && !file->bytes.empty()) {
                own.bytes = file->bytes.size();
                pool_give_back(std::move(key), std::move(*fresh));
                note_read(sink, own.read_ms, own.bytes);
                read_stats(sink, own);
                co_return FileFetch{std::move(file->bytes), own, file->version};
            }
            // Here an empty file's text is classified like any failure's.
            failure = classify_error(file ? std::string_view(kEmptyFileText) : std::string_view(file.error()));
            note_read_time(sink, own.read_ms);
            if (failure.kind == SmbFailureKind::TooLarge) pool_give_back(std::move(key), std::move(*fresh));
        }
        // A fresh connection that could not be made keeps the read's failure.
    }

    read_stats(sink, own);
    co_return FileFetch{fail(std::move(failure)), own};
}

}  // namespace shelvix::smb
