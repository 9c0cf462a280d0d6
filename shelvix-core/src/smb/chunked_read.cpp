#include "smb/chunked_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "smb/smb_context.h"
#include "smb/smb_error.h"
#include "smb/unc_path.h"

namespace shelvix::smb {
namespace {

struct OpenFile {
    SMBCFILE* file = nullptr;  // belongs to the context: freeing it closes what is left open
    FileVersion version;
};

void record(const FetchSinkPtr& sink, std::uint64_t done, std::uint64_t total) {
    if (!sink) return;
    sink->update([done, total](FetchStats& stats) {
        stats.chunks_done = done;
        stats.chunks_total = total;
    });
}

Expected<OpenFile, std::string> open_locked(SMBCCTX* ctx, const std::string& address) {
    errno = 0;
    SMBCFILE* file = smbc_getFunctionOpen(ctx)(ctx, address.c_str(), O_RDONLY, 0);
    if (!file) {
        const int error = errno;
        if (error == EISDIR) return fail(std::string("not a file"));
        return fail(errno_text(error, "open"));
    }
    struct stat info {};
    errno = 0;
    if (smbc_getFunctionFstat(ctx)(ctx, file, &info) < 0) {
        const int error = errno;
        smbc_getFunctionClose(ctx)(ctx, file);
        return fail(errno_text(error, "stat"));
    }
    if (!S_ISREG(info.st_mode)) {
        smbc_getFunctionClose(ctx)(ctx, file);
        return fail(std::string("not a file"));
    }
    return OpenFile{file, FileVersion{static_cast<std::uint64_t>(info.st_size), info.st_mtime}};
}

Expected<Done, std::string> close_locked(SMBCCTX* ctx, SMBCFILE* file) {
    errno = 0;
    if (smbc_getFunctionClose(ctx)(ctx, file) < 0) return fail(errno_text(errno, "close"));
    return Done{};
}

// The size the file has now, asked of the server, then the close; a failed
// size leaves the handle to the context, like a failed chunk.
Expected<std::uint64_t, std::string> size_and_close_locked(SMBCCTX* ctx, SMBCFILE* file) {
    struct stat info {};
    errno = 0;
    if (smbc_getFunctionFstat(ctx)(ctx, file, &info) < 0) return fail(errno_text(errno, "stat"));
    if (auto closed = close_locked(ctx, file); !closed) return fail(std::move(closed.error()));
    return static_cast<std::uint64_t>(info.st_size);
}

std::string chunk_timeout_text(std::uint64_t chunk, std::uint64_t total, std::uint64_t size) {
    return "chunk read timed out after 10s (chunk " + std::to_string(chunk) + "/" + std::to_string(total) + ", " +
           std::to_string(size) + " bytes)";
}

struct ChunkRead {
    std::uint64_t filled = 0;           // less than asked only when the file ended early
    std::uint64_t next_call_bytes = 0;  // what the next chunk's calls ask for
};

// One chunk into its place in the result, in as many library calls as the
// server's pace allows; under the lock, on the call's own thread.
Expected<ChunkRead, std::string> read_chunk_locked(SMBCCTX* ctx, const SmbClient& client, SMBCFILE* file,
                                                  std::uint8_t* into, std::uint64_t want,
                                                  std::uint64_t call_bytes) {
    ChunkRead read{0, call_bytes};
    while (read.filled < want) {
        // Abandoned at the chunk's limit: the rest is nobody's.
        if (client.dead()) return fail(std::string(kDeadClientText));
        const std::size_t ask = static_cast<std::size_t>(std::min(want - read.filled, read.next_call_bytes));
        const auto start = std::chrono::steady_clock::now();
        errno = 0;
        const ssize_t got = smbc_getFunctionRead(ctx)(ctx, file, into + read.filled, ask);
        if (got < 0) return fail(errno_text(errno, "read"));
        if (got == 0) break;
        read.filled += static_cast<std::uint64_t>(got);
        const auto took = std::chrono::steady_clock::now() - start;
        read.next_call_bytes = next_read_bytes(static_cast<std::uint64_t>(got), took);
    }
    return read;
}

// Large results are asked to live on huge pages where the system has them:
// faulting in a 100 MB buffer 4 KiB at a time costs as much as reading it.
void reserve_result(Bytes& result, std::uint64_t bytes) {
    result.reserve(static_cast<std::size_t>(bytes));
    constexpr std::uint64_t kHugePage = 2 << 20;
    if (bytes < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(result.data());
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (begin + bytes) & ~(kHugePage - 1);
    if (end > aligned) ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
}

}  // namespace

std::uint64_t next_read_bytes(std::uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // bytes per second >= kFastBytesPerSecond, without dividing by a zero time.
    const bool fast = static_cast<double>(bytes) * 1e6 >=
                      static_cast<double>(kFastBytesPerSecond) * static_cast<double>(micros);
    return fast ? kChunkBytes : kSmallReadBytes;
}

Task<Expected<FileRead, std::string>> read_file(SmbConnection& connection, std::string path, FetchSinkPtr sink,
                                                std::uint64_t max_bytes) {
    auto address = connected_address(connection, path);
    if (!address) co_return fail(std::move(address.error()));
    const SmbClientPtr smb = connection.client;

    auto open = client_call<OpenFile>(smb, [address = std::move(*address)](SMBCCTX* ctx) {
        return open_locked(ctx, address);
    });
    auto opened = co_await std::move(open);
    if (!opened) co_return fail(std::move(opened.error()));
    const OpenFile file = *opened;
    const std::uint64_t size = file.version.size;
    const auto close_file = [smb, file] {
        return client_call<Done>(smb, [file](SMBCCTX* ctx) { return close_locked(ctx, file.file); });
    };
    if (size > max_bytes) {
        // Closed with its answer looked at: the connection is then as good as
        // after a read, and a failed close says more about it than the size.
        auto closed = co_await close_file();
        if (!closed) co_return fail(std::move(closed.error()));
        co_return fail(too_large_text(size));
    }

    const std::uint64_t total = (size >> 20) + ((size & (kChunkBytes - 1)) != 0 ? 1 : 0);
    // Shared with the calls, which read straight into it: a call abandoned at
    // a chunk's limit may still write into it after this read has given up.
    auto result = std::make_shared<Bytes>();
    reserve_result(*result, std::min(size, kMaxReserveBytes));
    std::uint64_t done = 0;
    std::uint64_t offset = 0;
    std::uint64_t call_bytes = kSmallReadBytes;
    while (offset < size) {
        const std::uint64_t want = std::min<std::uint64_t>(size - offset, kChunkBytes);
        // Grows within the reservation without moving; beyond it (files over
        // 256 MiB) only while no call runs.
        result->resize(static_cast<std::size_t>(offset + want));
        auto read = client_call<ChunkRead>(smb, [smb, file, result, offset, want, call_bytes](SMBCCTX* ctx) {
            return read_chunk_locked(ctx, *smb, file.file, result->data() + offset, want, call_bytes);
        });
        auto limited = with_timeout(std::move(read), kChunkTimeLimit);
        auto chunk = co_await std::move(limited);
        // The abandoned call left the client dead; it is freed, and the file
        // closed with it, once the library lets go of the call.
        if (!chunk) co_return fail(chunk_timeout_text(done + 1, total, size));
        // The handle stays with the context, which is freed with the
        // connection: a close now could wait on the same broken server.
        if (!*chunk) co_return fail(std::move(chunk->error()));
        offset += chunk->value().filled;
        if (chunk->value().filled < want) {
            co_await close_file();
            // Shorter than its size at the open: the file changed underneath,
            // and a cut database is worse than none.
            co_return fail("short read: the file ended after " + std::to_string(offset) + " of " +
                           std::to_string(size) + " bytes");
        }
        call_bytes = chunk->value().next_call_bytes;
        ++done;
        record(sink, done, total);
    }

    if (max_bytes == kNoFetchLimit) {
        auto closed = co_await close_file();
        if (!closed) co_return fail(std::move(closed.error()));
    } else {
        // Only the size at the open was read, but a file that grew past the
        // limit meanwhile is refused like one that was that large.
        auto finish = client_call<std::uint64_t>(smb, [file](SMBCCTX* ctx) {
            return size_and_close_locked(ctx, file.file);
        });
        auto size_now = co_await std::move(finish);
        if (!size_now) co_return fail(std::move(size_now.error()));
        if (*size_now > max_bytes) co_return fail(too_large_text(*size_now));
    }
    record(sink, done, total);
    co_return FileRead{std::move(*result), file.version};
}

}  // namespace shelvix::smb
