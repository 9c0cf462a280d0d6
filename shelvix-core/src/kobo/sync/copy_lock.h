#pragma once
// A copy's hold on its book's part file on the reader, against the copies of
// other processes and other computers: a lock folder beside the part, made
// with mkdir, holding the owner's token (random, this machine's id and the
// process id) and the reader's time of the last refresh with how long the
// owner may stay silent. Every step that writes checks the token in its own
// shell run. A lock that nobody refreshed for longer than its owner said, or
// one of a process of this machine that no longer lives, may be taken over.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/async.h"
#include "common/expected.h"
#include "kobo/sync/copy_commands.h"
#include "kobo/sync/reader_checks.h"
#include "kobo/sync/reader_link.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

// How long a lock may stay silent while a step of this allowance runs:
// the rest of one run and the whole next one, with the runner's margins, and
// some time between runs.
std::uint64_t lock_quiet_secs(std::uint64_t run_allowance_secs);

// A new owner token: 32 random hex digits, this machine's id, the pid.
std::string new_lock_token();

// This machine's id (/etc/machine-id, else the host name), without spaces.
const std::string& this_machine();

// Whether a process of this machine with that id lives (a zombie does).
bool process_alive(std::int64_t pid);

// What a lock run answered.
struct LockReply {
    enum State { Taken, Held, Blocked, Unknown };
    State state = Unknown;
    // Held only: what the reader knows of the holder.
    std::string id;                     // the lock's identity as it stands
    std::string owner;                  // the owner's token
    std::optional<std::uint64_t> beat;  // the reader's time of its last refresh
    std::optional<std::uint64_t> quiet;  // how long it may stay silent
    std::optional<std::uint64_t> now;   // the reader's time now
    std::optional<std::uint64_t> made;  // when its folder was made
    bool operator==(const LockReply&) const = default;
};
LockReply parse_lock_reply(std::string_view output);

// Who holds a lock, read from its token; nothing for one of another shape.
struct LockOwner {
    std::string machine;
    std::int64_t pid = 0;
    bool operator==(const LockOwner&) const = default;
};
std::optional<LockOwner> parse_lock_owner(std::string_view token);

// Whether a held lock may be taken over by this process: its owner is a
// process of this machine that is gone (or this process itself: it runs one
// copy at a time), or nothing refreshed it for longer than it said it might
// stay silent (the reader's clock on both sides, either way round).
bool may_take_over(const LockReply& lock, std::string_view machine, std::int64_t pid,
                   const std::function<bool(std::int64_t)>& alive);

// The part's lock for this copy, and then what the part holds. CopyRunning
// while another copy holds it. Borrows link and files.
Task<Expected<PartProbe, SyncError>> take_lock(const ReaderLink& link, const ReaderFiles& files, LockKey key);

// Gives the lock up when it is still this copy's; nothing is reported.
Task<Done> release_lock(const ReaderLink& link, const ReaderFiles& files, std::string token);

}  // namespace shelvix::kobo::sync
