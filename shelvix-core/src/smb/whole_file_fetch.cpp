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

bool is_sharing_failure(std::string_view text) { return classify_error(text).kind == SmbFailureKind::Sharing; }

// Refused from its size, the file closed again: the connection is as good as
// after a read, and the next file (a cover's, often) can use it.
bool is_too_large(std::string_view text) { return classify_error(text).kind == SmbFailureKind::TooLarge; }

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
    std::string last_error;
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
            last_error = kEmptyFileText;
            break;
        }
        last_error = std::move(file.error());
        if (!is_sharing_failure(last_error)) break;
        // Also after the last attempt, so a file that stays locked costs
        // three pauses.
        asio::steady_timer pause(co_await asio::this_coro::executor, kSharingPause);
        co_await pause.async_wait(asio::use_awaitable);
    }

    own.read_ms = elapsed_ms(read_start, Clock::now());
    note_read(sink, own.read_ms, own.bytes);

    if (is_too_large(last_error)) {
        pool_give_back(std::move(key), std::move(connection));
        read_stats(sink, own);
        co_return FileFetch{fail(classify_error(last_error)), own};
    }
    if (last_error == kEmptyFileText) {
        read_stats(sink, own);
        co_return FileFetch{fail(SmbFailure{SmbFailureKind::NotFound, kEmptyFileText}), own};
    }

    if (is_transient_error(last_error)) {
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
            last_error = file ? std::string(kEmptyFileText) : std::move(file.error());
            note_read_time(sink, own.read_ms);
            if (is_too_large(last_error)) pool_give_back(std::move(key), std::move(*fresh));
        }
        // A fresh connection that could not be made keeps the read's failure.
    }

    read_stats(sink, own);
    co_return FileFetch{fail(classify_error(last_error)), own};
}

}  // namespace shelvix::smb
