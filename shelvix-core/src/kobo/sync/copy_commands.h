#pragma once
// The shell commands of a copy to the reader. Every path and every value
// from elsewhere stands quoted as one word (it may hold quotes, "$(" or new
// lines) and is never echoed; commands that could read standard input get
// /dev/null, since the runner's input stays open behind the commands and
// holds the exit marker line.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shelvix::kobo::sync {

inline constexpr std::uint64_t kChunkBytes = 1 << 20;
// A data entry is closed once it is longer than this.
inline constexpr std::size_t kDataEntryLimit = 65535;
inline constexpr std::string_view kChunkTerminator = "KOBO_CHUNK_DONE";
inline constexpr std::string_view kSourceTag = "source:";
// What every step that writes prints instead when the copy's lock is no
// longer its own.
inline constexpr std::string_view kLockLost = "lock:lost";

// Where a copy's bytes gather, the note beside them of which source they
// come from (its size and SHA-256), so that a resume never splices two
// files, and the lock folder of the copy that owns them.
struct ReaderFiles {
    std::string target;
    std::string part;    // target + ".part"
    std::string source;  // target + ".part.source"
    std::string cut;     // target + ".part.cut", should the part be cut back by copying
    std::string lock;    // target + ".part.lock", a folder: owner, beat

    static ReaderFiles for_target(std::string target);
    // The target's folder: everything before its last "/".
    std::string folder() const;
};

// Who holds a lock and how long it may stay silent: the owner's token and
// the longest a copy goes between two refreshes of the lock's time.
struct LockKey {
    std::string token;
    std::uint64_t quiet_secs = 0;
};

// The reader's free space, the last line of POSIX df output (one line per
// file system, however long its name) after "room:", then the probe below.
std::string room_command(const ReaderFiles& files);

// Creates the target's folder and prints "present" or "absent".
std::string presence_command(const ReaderFiles& files);

// Prints "source:<note>" when the note is there, then the part's size (0
// when there is none).
std::string probe_command(const ReaderFiles& files);

// Makes the lock folder (mkdir is atomic, also on FAT), writes the owner and
// the time, prints "lock:taken" and the probe. When the lock is there it
// prints what it knows of it instead ("lock:id:", "lock:owner:", "lock:beat:",
// "lock:now:", "lock:made:"), or "lock:blocked" for something else in its
// place. With a stale_id (a "lock:id:" value) it first removes the lock when
// it is still the one judged stale: same owner, not refreshed since.
std::string lock_command(const ReaderFiles& files, const LockKey& key, std::string_view stale_id = {});

// Removes the lock when it is this copy's.
std::string release_command(const ReaderFiles& files, std::string_view token);

// Drops the part and records the note of the source about to be sent.
std::string restart_command(const ReaderFiles& files, std::string_view token, std::string_view source_note);

// The entries of one chunk run: one here-document that, while the lock is
// this copy's, refreshes its time, cuts the part back to `offset` bytes when
// it holds more and appends the decoded bytes only when it then holds
// exactly `offset`; it prints "chunk:<part size>", and "room:<df line>" when
// the part did not reach offset + the chunk's size.
std::vector<std::string> chunk_commands(const ReaderFiles& files, const LockKey& key, std::uint64_t offset,
                                        std::span<const std::uint8_t> chunk);

// Renames the part to the target when it holds `size` bytes whose SHA-256
// is `sha256_hex`, while the lock is this copy's and nothing has taken the
// target's place; drops the note and the lock and prints "moved:<size>".
// Else prints "size-mismatch:<size>", "hash-failed", "hash-mismatch:<hex>"
// (having removed the part and its note), "present" or "lock:lost", and ends
// the shell with 1.
std::string commit_command(const ReaderFiles& files, const LockKey& key, std::uint64_t size,
                           std::string_view sha256_hex);

}  // namespace shelvix::kobo::sync
