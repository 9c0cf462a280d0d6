#pragma once
// A whole file read from a connected share, 1 MiB at a time, each chunk under
// a time limit of its own.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/async.h"
#include "common/bytes.h"
#include "common/expected.h"
#include "smb/fetch_stats.h"
#include "smb/smb_connection.h"
#include "smb/smb_types.h"

namespace shelvix::smb {

inline constexpr std::uint64_t kChunkBytes = 1 << 20;
inline constexpr std::uint64_t kMaxReserveBytes = std::uint64_t{256} << 20;
inline constexpr auto kChunkTimeLimit = std::chrono::seconds(10);
// What one library call asks for. The library's time-out covers a whole call,
// so a chunk is read in small calls (a server slow but within the chunk's
// limit, 103 KiB/s, never meets it above 29 KiB/s) until the calls show the
// server fast enough for a whole chunk in one call with room to spare.
inline constexpr std::uint64_t kSmallReadBytes = 256 << 10;
inline constexpr std::uint64_t kFastBytesPerSecond = 8 * kChunkBytes * 1000 / kCallTimeoutMs;

// A small call at the slowest pace the chunk's limit allows ends within the
// library's time-out, and a whole-chunk call on a server that stopped
// answering meets that time-out before the chunk's limit has to abandon it.
static_assert(kSmallReadBytes * std::chrono::milliseconds(kChunkTimeLimit).count() / kChunkBytes <
              kCallTimeoutMs);
static_assert(std::chrono::milliseconds(kCallTimeoutMs) < kChunkTimeLimit);

// The size of the next library call after one of `bytes` that took `elapsed`:
// a whole chunk when a chunk at that pace takes an eighth of the library's
// time-out or less, the small size otherwise.
std::uint64_t next_read_bytes(std::uint64_t bytes, std::chrono::steady_clock::duration elapsed);

struct FileRead {
    Bytes bytes;
    FileVersion version;  // as the open found the file; bytes holds exactly version.size
};

// The file's bytes, exactly as many as its size when it was opened, or a
// failure text for smb_error.cpp to classify: the client's "diagnostic:
// message", "not a file", a short read, the time-out of a chunk, or
// too_large_text for a file above max_bytes. That is told from the size at
// the open, before any byte is read, and, when there is a limit, once more
// from the size after the last chunk, so a file that grew past it meanwhile
// is refused too. The sink, when given, gets the chunks done and the chunks
// total after each chunk. Neither retries nor classifies; the connection
// stays the caller's, dead after a chunk's time limit.
Task<Expected<FileRead, std::string>> read_file(SmbConnection& connection, std::string path, FetchSinkPtr sink,
                                                std::uint64_t max_bytes = kNoFetchLimit);

}  // namespace shelvix::smb
