#include "smb/chunked_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "smb/smb_context.h"
#include "smb/unc_path.h"

namespace shelvix::smb {
namespace {

struct OpenFile {
    SMBCFILE* file = nullptr;  // belongs to the context: freeing it closes what is left open
    std::uint64_t size = 0;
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
    return OpenFile{file, static_cast<std::uint64_t>(info.st_size)};
}

std::string chunk_timeout_text(std::uint64_t chunk, std::uint64_t total, std::uint64_t size) {
    return "chunk read timed out after 10s (chunk " + std::to_string(chunk) + "/" + std::to_string(total) + ", " +
           std::to_string(size) + " bytes)";
}

}  // namespace

Task<Expected<Bytes, std::string>> read_file(SmbConnection& connection, std::string path, FetchSinkPtr sink) {
    auto address = connected_address(connection, path);
    if (!address) co_return fail(std::move(address.error()));
    const SmbClientPtr smb = connection.client;

    auto open = client_call<OpenFile>(smb, [address = std::move(*address)](SMBCCTX* ctx) {
        return open_locked(ctx, address);
    });
    auto opened = co_await std::move(open);
    if (!opened) co_return fail(std::move(opened.error()));
    const OpenFile file = *opened;

    const std::uint64_t total = (file.size >> 20) + ((file.size & (kChunkBytes - 1)) != 0 ? 1 : 0);
    Bytes result;
    result.reserve(static_cast<std::size_t>(std::min(file.size, kMaxReserveBytes)));
    std::uint64_t done = 0;
    while (result.size() < file.size) {
        const std::uint64_t want = std::min<std::uint64_t>(file.size - result.size(), kChunkBytes);
        // The buffer is the call's own: after a time limit the library may
        // still write into it.
        auto read = client_call<Bytes>(smb, [smb, file, want](SMBCCTX* ctx) -> Expected<Bytes, std::string> {
            Bytes chunk(static_cast<std::size_t>(want));
            std::size_t filled = 0;
            // Several calls: the library's time-out covers a whole call, and
            // a whole chunk in kCallTimeoutMs is more than its limit asks.
            while (filled < chunk.size()) {
                // Abandoned at the chunk's limit: the rest is nobody's.
                if (smb->dead()) return fail(std::string(kDeadClientText));
                const std::size_t ask = std::min<std::size_t>(chunk.size() - filled, kLibraryReadBytes);
                errno = 0;
                const ssize_t got = smbc_getFunctionRead(ctx)(ctx, file.file, chunk.data() + filled, ask);
                if (got < 0) return fail(errno_text(errno, "read"));
                if (got == 0) break;
                filled += static_cast<std::size_t>(got);
            }
            chunk.resize(filled);
            return chunk;
        });
        auto limited = with_timeout(std::move(read), kChunkTimeLimit);
        auto chunk = co_await std::move(limited);
        // The abandoned call left the client dead; it is freed, and the file
        // closed with it, once the library lets go of the call.
        if (!chunk) co_return fail(chunk_timeout_text(done + 1, total, file.size));
        // The handle stays with the context, which is freed with the
        // connection: a close now could wait on the same broken server.
        if (!*chunk) co_return fail(std::move(chunk->error()));
        if (chunk->value().empty()) {
            auto close = client_call<Done>(smb, [file](SMBCCTX* ctx) -> Expected<Done, std::string> {
                smbc_getFunctionClose(ctx)(ctx, file.file);
                return Done{};
            });
            co_await std::move(close);
            // Shorter than its size at the open: the file changed underneath,
            // and a cut database is worse than none.
            co_return fail("short read: the file ended after " + std::to_string(result.size()) + " of " +
                           std::to_string(file.size) + " bytes");
        }
        result.insert(result.end(), chunk->value().begin(), chunk->value().end());
        ++done;
        record(sink, done, total);
    }

    auto close = client_call<Done>(smb, [file](SMBCCTX* ctx) -> Expected<Done, std::string> {
        errno = 0;
        if (smbc_getFunctionClose(ctx)(ctx, file.file) < 0) return fail(errno_text(errno, "close"));
        return Done{};
    });
    auto closed = co_await std::move(close);
    if (!closed) co_return fail(std::move(closed.error()));
    record(sink, done, total);
    co_return result;
}

}  // namespace shelvix::smb
