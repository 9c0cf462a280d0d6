// How a copy reads the lock of a book's part on the reader and judges
// whether the copy holding it is gone.

#include "kobo/sync/copy_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kobo/sync/transfer.h"

namespace shelvix::kobo::sync {
namespace {

const std::string kRandom = "0123456789abcdef0123456789abcdef";

TEST(LockReply, TakenBlockedOrWhatIsKnownOfTheHolder) {
    EXPECT_EQ(parse_lock_reply("lock:taken\nsource:12 ab\n0\n").state, LockReply::Taken);
    EXPECT_EQ(parse_lock_reply("lock:blocked\n").state, LockReply::Blocked);
    // A reply without a lock line must be neither Taken nor Held: a shell error says nothing about
    // who has the lock.
    EXPECT_EQ(parse_lock_reply("sh: mkdir: not found\n").state, LockReply::Unknown);

    LockReply held;
    held.state = LockReply::Held;
    held.id = "c0ffee";
    held.owner = kRandom + " other-machine 77";
    held.beat = 1700000000;
    held.quiet = 300;
    held.now = 1700000100;
    held.made = 1699999000;
    EXPECT_EQ(parse_lock_reply("lock:id:c0ffee\nlock:owner:" + kRandom +
                               " other-machine 77\nlock:beat:1700000000 300\nlock:now:1700000100\n"
                               "lock:made:1699999000\n"),
              held);

    // A lock being made, or one whose files are gone: only the reader's times.
    LockReply bare;
    bare.state = LockReply::Held;
    bare.now = 5;
    EXPECT_EQ(parse_lock_reply("lock:id:\nlock:owner:\nlock:beat:\nlock:now:5\nlock:made:\n"), bare);
    // Each value is read for itself. The unreadable silence and folder time stay unset, while the
    // beat of 9 still counts and the owner is kept as it came; whether it is well formed is for
    // parse_lock_owner to say.
    LockReply junk = bare;
    junk.owner = "x y";
    junk.beat = 9;
    EXPECT_EQ(parse_lock_reply("lock:id:\nlock:owner:x y\nlock:beat:9 soon\nlock:now:5\nlock:made:later\n"), junk);
}

TEST(LockOwner, RandomMachineAndPidOrNothing) {
    EXPECT_EQ(parse_lock_owner(kRandom + " m-1 4312"), (LockOwner{"m-1", 4312}));
    // A token needs exactly three fields: the random part in full length, a machine and a positive
    // pid without a sign. 99999999999 is more than a 32-bit pid holds and is refused, not cut
    // down.
    const std::string others[] = {"", kRandom + " m-1", kRandom + " m-1 0", kRandom + " m-1 +5", kRandom + " m-1 x",
                                  kRandom + " m-1 4312 more", "abc m-1 4312", kRandom + " m-1 99999999999"};
    for (const std::string& token : others) {
        SCOPED_TRACE(token);
        EXPECT_EQ(parse_lock_owner(token), std::nullopt);
    }
    const std::string token = new_lock_token();
    EXPECT_EQ(parse_lock_owner(token), (LockOwner{this_machine(), getpid()}));
    // Machine and process are the same here, so only the random part keeps two copies of one
    // process apart.
    EXPECT_NE(new_lock_token(), token);
}

TEST(LockVerdict, AGoneOwnerOfThisMachineOrALongSilenceGivesWay) {
    // The reader's clock stands at 100000 in every case, so a beat's age is 100000 minus the beat.
    const auto reply = [](std::string owner, std::optional<std::uint64_t> beat, std::optional<std::uint64_t> quiet,
                          std::optional<std::uint64_t> made = std::nullopt) {
        LockReply lock;
        lock.state = LockReply::Held;
        lock.owner = std::move(owner);
        lock.beat = beat;
        lock.quiet = quiet;
        lock.now = 100'000;
        lock.made = made;
        return lock;
    };
    const std::string here = kRandom + " here 200";
    const std::string gone = kRandom + " here 201";
    const std::string mine = kRandom + " here 100";
    const std::string there = kRandom + " there 200";
    struct Case {
        const char* what;
        LockReply lock;
        bool takeable;
    };
    // The stated silence is allowed to its last second: a beat of 99700 is 300 old and holds,
    // 99699 is 301 old and gives way. A beat ahead of the clock is weighed too: 400 ahead gives
    // way, 200 does not. The folder's time counts where there is no beat.
    const Case cases[] = {
        {"a live process of this machine, refreshed", reply(here, 99'990, 300), false},
        {"a gone process of this machine", reply(gone, 99'990, 300), true},
        {"this process: a copy of it that could not let go", reply(mine, 99'990, 300), true},
        {"another machine's, refreshed", reply(there, 99'990, 300), false},
        {"another machine's, silent as long as it said", reply(there, 99'700, 300), false},
        {"another machine's, silent for longer", reply(there, 99'699, 300), true},
        {"hashing a large book: it said it would be silent long", reply(there, 99'000, 3'600), false},
        {"no silence said: five minutes", reply(there, 99'600, std::nullopt), true},
        {"a silence of years is held to a day", reply(there, 100'000 - 86'401, 99'999'999), true},
        {"the reader's clock went back", reply(there, 100'400, 300), true},
        {"the reader's clock went back a little", reply(there, 100'200, 300), false},
        {"a lock being made: no owner yet, a new folder", reply("", std::nullopt, std::nullopt, 99'999), false},
        {"left half made long ago", reply("", std::nullopt, std::nullopt, 1'000), true},
        {"nothing tells its age", reply("junk", std::nullopt, std::nullopt), true},
    };
    // Process 100 is the one asking and is reported alive, yet its lock may be taken: that answer
    // must come from the pid being its own. For the machine "there" a live 200 proves nothing.
    const auto alive = [](std::int64_t pid) { return pid == 200 || pid == 100; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(may_take_over(c.lock, "here", 100, alive), c.takeable);
    }
}

TEST(LockVerdict, ALiveChunkRunNeverLooksStale) {
    // Between two refreshes lie the rest of one chunk run and all of the next,
    // each with the runner's margins (connect 5 s, reading 10 s).
    EXPECT_GT(lock_quiet_secs(kChunkAllowanceSecs), 2 * (kChunkAllowanceSecs + 15));
    // For a 2 GiB book the commit's allowance sets the silence, so the lock must not look stale
    // while the reader is still hashing; 15 is the sum of the two margins above.
    const std::uint64_t large_book = commit_allowance_secs(std::uint64_t{2} << 30);
    EXPECT_GT(lock_quiet_secs(large_book), large_book + 15);
}

TEST(LockVerdict, ProcessesOfThisMachine) {
    EXPECT_TRUE(process_alive(getpid()));
    // To kill() 0 and negative numbers mean process groups and not one process. The last value, 2
    // to the 40th, would become 0 if it were narrowed to 32 bits.
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(-1));
    EXPECT_FALSE(process_alive(std::int64_t{1} << 40));
}

}  // namespace
}  // namespace shelvix::kobo::sync
