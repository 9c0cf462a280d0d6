/*
 * Decides who may write a copy's files on the reader. take_lock asks for the lock folder, and when
 * another copy holds it, judges from the owner and the times in the reply whether that copy is
 * gone; if so, it asks once more with the identity of the lock it judged. Tokens name the machine
 * and process, so a dead owner on this computer is noticed at once, while one elsewhere has to
 * fall silent for long enough. Times are compared on the reader's clock alone.
 */
#include "kobo/sync/copy_lock.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <random>

#include "common/utf8.h"
#include "kobo/sync/reader_replies.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::uint64_t kLockAllowanceSecs = 10;
// The runner's connect and reading margins on top of a run's allowance.
constexpr std::uint64_t kRunnerMarginSecs = 15;
constexpr std::uint64_t kBetweenRunsSecs = 30;
// What a lock that says nothing of its silence is allowed, and the most any
// lock is: a day, however large the number its owner wrote.
constexpr std::uint64_t kDefaultQuietSecs = 300;
constexpr std::uint64_t kLongestQuietSecs = 24 * 60 * 60;

// Keeps letters, digits, "-", "." and "_", at most 64 of them. Without white space in it, the
// token still splits into three fields.
std::string machine_word(std::string_view text) {
    std::string word;
    for (const char c : utf8::trim(text)) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                           c == '.' || c == '_';
        if (plain && word.size() < 64) word += c;
    }
    return word;
}

std::string read_machine() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        // A file that is missing, or whose first line leaves nothing usable, passes on to the next
        // source.
        if (std::getline(in, line)) {
            if (std::string word = machine_word(line); !word.empty()) return word;
        }
    }
    char host[256] = {};
    // One byte less than the buffer, so the zeroed last byte ends the name even if it was cut.
    if (gethostname(host, sizeof host - 1) == 0) {
        if (std::string word = machine_word(host); !word.empty()) return "host-" + word;
    }
    return "unknown";
}

// "<epoch> <quiet>", either part possibly missing.
void read_beat(std::string_view text, LockReply& reply) {
    const std::vector<std::string_view> fields = utf8::split_at_white_space(text);
    if (!fields.empty()) reply.beat = parse_reader_number(fields[0]);
    if (fields.size() > 1) reply.quiet = parse_reader_number(fields[1]);
}

SyncError lock_failure(const ReaderFiles& files, const LockReply& reply, const std::string& output) {
    if (reply.state == LockReply::Held) return {SyncError::CopyRunning, {}};
    if (reply.state == LockReply::Blocked) {
        return SyncError::other("cannot make the copy's lock folder on the Kobo: " + files.lock);
    }
    // Any other reply is passed on as the reader printed it.
    return SyncError::other(output);
}

}  // namespace

// Room for two whole runs and the pause between them: an allowance of 60 seconds gives 2 * (60 +
// 15) + 30 = 180.
std::uint64_t lock_quiet_secs(std::uint64_t run_allowance_secs) {
    return 2 * (run_allowance_secs + kRunnerMarginSecs) + kBetweenRunsSecs;
}

const std::string& this_machine() {
    // Read once per process, so the name in a token and the name that take_lock compares are the
    // same.
    static const std::string machine = read_machine();
    return machine;
}

// Four 32-bit words give 32 hex digits, the length that parse_lock_owner demands; then come the
// machine and the process id, parted by single spaces. Changing this form means changing the
// parser too.
std::string new_lock_token() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = random();
        for (int digit = 0; digit < 8; ++digit, bits >>= 4) token += kHex[bits & 0xf];
    }
    return token + " " + this_machine() + " " + std::to_string(getpid());
}

bool process_alive(std::int64_t pid) {
    // kill() takes zero and negative numbers as process groups, and a number beyond INT_MAX might
    // not fit pid_t.
    if (pid <= 0 || pid > INT_MAX) return false;
    // Signal 0 sends nothing and just tests. EPERM means that the process exists but belongs to
    // another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

LockReply parse_lock_reply(std::string_view output) {
    LockReply reply;
    // Asked first because a taken lock is followed by the probe's lines, which parse_probe reads
    // from the same output.
    if (has_line(output, "lock:taken")) {
        reply.state = LockReply::Taken;
        return reply;
    }
    if (has_line(output, "lock:blocked")) {
        reply.state = LockReply::Blocked;
        return reply;
    }
    const auto id = last_tagged_text(output, "lock:id:");
    // Without an identity there is nothing that a second lock command could name, so the reply is
    // not treated as held.
    if (!id) return reply;
    reply.state = LockReply::Held;
    reply.id = std::string(*id);
    reply.owner = std::string(last_tagged_text(output, "lock:owner:").value_or(""));
    read_beat(last_tagged_text(output, "lock:beat:").value_or(""), reply);
    reply.now = last_tagged_number(output, "lock:now:");
    reply.made = last_tagged_number(output, "lock:made:");
    return reply;
}

std::optional<LockOwner> parse_lock_owner(std::string_view token) {
    const std::vector<std::string_view> fields = utf8::split_at_white_space(token);
    // Anything not in the form of new_lock_token gives no owner, and may_take_over then judges the
    // lock by its age alone.
    if (fields.size() != 3 || fields[0].size() != 32 || fields[1].empty()) return std::nullopt;
    const auto pid = parse_reader_number(fields[2]);
    if (!pid || *pid == 0 || *pid > INT_MAX || fields[2].starts_with('+')) return std::nullopt;
    return LockOwner{std::string(fields[1]), static_cast<std::int64_t>(*pid)};
}

bool may_take_over(const LockReply& lock, std::string_view machine, std::int64_t pid,
                   const std::function<bool(std::int64_t)>& alive) {
    if (const auto owner = parse_lock_owner(lock.owner); owner && owner->machine == machine) {
        // A lock under this very process id counts as left behind. A living owner is not the last
        // word: its lock can still be too old below.
        if (owner->pid == pid || !alive(owner->pid)) return true;
    }
    // Without a time of its own, the lock is as old as its folder.
    const std::optional<std::uint64_t> since = lock.beat ? lock.beat : lock.made;
    // Without both times no age can be worked out, and the lock would otherwise stay for good.
    if (!lock.now || !since) return true;
    const std::uint64_t quiet = std::min(lock.quiet.value_or(kDefaultQuietSecs), kLongestQuietSecs);
    // The distance in either direction, so a reader clock that was set back does not keep a lock
    // alive. With now 1000, a beat of 700 and a quiet time of 180, the age of 300 frees the lock.
    const std::uint64_t age = *lock.now >= *since ? *lock.now - *since : *since - *lock.now;
    return age > quiet;
}

// The link and the files are references used across the suspensions, so the caller must keep them
// until the task ends; the key is a copy of its own. Success carries the probe of the part, taken
// in the same command that made the lock.
Task<Expected<PartProbe, SyncError>> take_lock(const ReaderLink& link, const ReaderFiles& files, LockKey key) {
    auto first_run = link.step(lock_command(files, key), kLockAllowanceSecs);
    auto first = co_await std::move(first_run);
    if (!first) co_return fail(std::move(first).error());
    if (first->code != 0) co_return fail(SyncError::other(first->output));
    LockReply reply = parse_lock_reply(first->output);
    if (reply.state == LockReply::Taken) co_return parse_probe(first->output);
    if (reply.state != LockReply::Held || !may_take_over(reply, this_machine(), getpid(), process_alive)) {
        co_return fail(lock_failure(files, reply, first->output));
    }
    // Once: a lock that came alive meanwhile, or another taker, wins.
    auto second_run = link.step(lock_command(files, key, reply.id), kLockAllowanceSecs);
    auto second = co_await std::move(second_run);
    if (!second) co_return fail(std::move(second).error());
    if (second->code != 0) co_return fail(SyncError::other(second->output));
    reply = parse_lock_reply(second->output);
    if (reply.state == LockReply::Taken) co_return parse_probe(second->output);
    co_return fail(lock_failure(files, reply, second->output));
}

// The result of the run is dropped, so a failed release is not reported; a lock left that way is
// judged by may_take_over when the next copy comes.
Task<Done> release_lock(const ReaderLink& link, const ReaderFiles& files, std::string token) {
    auto run = link.run(release_command(files, token), kLockAllowanceSecs);
    co_await std::move(run);
    co_return Done{};
}

}  // namespace shelvix::kobo::sync
