// How the copy judges the reader's replies to its probe, chunk and commit runs.

#include <gtest/gtest.h>

#include "kobo/sync/reader_checks.h"
#include "kobo/sync/transfer.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::uint64_t MiB = 1048576;

}  // namespace

// GoogleTest finds PrintTo through argument-dependent lookup, which does not look inside an
// unnamed namespace. That is why the unnamed namespace is closed before this function and opened
// again after it; moved inside, it would no longer be used to print a failed comparison.
void PrintTo(const SyncError& error, std::ostream* out) { *out << error.kind << ": " << error.text; }

namespace {

TEST(PartProbe, ReadsTheNoteAndTheLastSizeLine) {
    EXPECT_EQ(parse_probe("source:12 abc\n3145728\n"), (PartProbe{3145728, "12 abc"}));
    EXPECT_EQ(parse_probe("0\n"), (PartProbe{0, ""}));
    // An empty note stays empty, and a last line that is no number reads as 0 bytes held, not as
    // an error.
    EXPECT_EQ(parse_probe("source:\nwc: x\n"), (PartProbe{0, ""}));
    // Of two notes the later one counts, and blanks around the size are ignored.
    EXPECT_EQ(parse_probe("source:1 a\nsource:2 b\n  2097152 \n"), (PartProbe{2097152, "2 b"}));
}

// The note must match exactly before any bytes count. A part of the full size is then kept whole,
// a longer one is dropped, and a shorter one is rounded down to a multiple of 1 MiB: 3145729 bytes
// become 3145728, and 1048575 become 0.
TEST(PartProbe, KeepsOnlyWholeChunksOfTheSameSource) {
    const std::string note = "10000000 digest";
    // Deliberately not a multiple of 1 MiB: rounding a complete part down would give 9437184, so
    // the case that keeps all 10000000 bytes shows that the full size is tested apart from the
    // rounding.
    const std::uint64_t size = 10'000'000;
    struct Case {
        PartProbe probe;
        std::uint64_t kept;
    };
    const Case cases[] = {
        {{3 * MiB, note}, 3 * MiB},
        {{3 * MiB + 1, note}, 3 * MiB},  // a run cut off inside the fourth chunk
        {{MiB - 1, note}, 0},
        {{size, note}, size},            // all there: a commit that failed before
        {{size + 1, note}, 0},
        {{20 * MiB, note}, 0},
        {{3 * MiB, "10000000 other"}, 0},  // another book's bytes are never spliced
        {{3 * MiB, ""}, 0},
        {{0, note}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe.part_size);
        SCOPED_TRACE(c.probe.note);
        EXPECT_EQ(kept_bytes(c.probe, note, size), c.kept);
    }
}

// Success needs both exit code 0 and a reported size equal to the chunk's end. The right size with
// code 1 is still a failure, which is why one expected text reads 3145728 of 3145728.
TEST(ChunkReply, OnlyCodeZeroWithTheChunksEndConfirms) {
    // The chunk under test is the third MiB of ten, from byte 2097152 up to 3145728; the expected
    // texts below quote these figures.
    const std::uint64_t offset = 2 * MiB;
    const std::uint64_t end = 3 * MiB;
    const std::uint64_t size = 10 * MiB;
    // The progress shown is the chunk's start, whatever size the reader reports, so a failed chunk
    // adds nothing to it.
    const std::string kept = " bytes \u2014 retry resumes (2097152/10485760 done)";
    const auto other = [](std::string text) { return std::optional<SyncError>(SyncError::other(std::move(text))); };
    struct Case {
        ssh::CommandOutput ran;
        // Empty when the reply confirms the chunk.
        std::optional<SyncError> failure;
    };
    // An unreadable chunk line is passed over in favour of the last readable one. Code 124 means a
    // time-out even when the size is right, and then at most 200 characters of the output are
    // quoted. For the room line, 3145728 - 3137536 leaves 8192 bytes missing; the fourth field
    // counts units of 1024 bytes, so 7 is 7168, too little, and the storage is full, while 8 is
    // exactly enough and gives the general message.
    const Case cases[] = {
        {{"chunk:3145728", 0}, std::nullopt},
        {{"chunk:1\n  chunk: 3145728 \nchunk:oops", 0}, std::nullopt},
        {{"chunk:3145728", 1}, other("Kobo kept 3145728 of 3145728" + kept)},
        {{"chunk:3145729", 0}, other("Kobo kept 3145729 of 3145728" + kept)},
        {{"chunk:2621440", 0}, other("Kobo kept 2621440 of 3145728" + kept)},
        {{"ssh connect failed: refused", -1}, other("Kobo kept ? of 3145728" + kept)},
        {{"SSH auth failed", 255}, other("Kobo kept ? of 3145728" + kept)},
        {{"chunk:3145728\n(timed out)", 124},
         other("chunk:3145728\n(timed out) (chunk timed out at 2097152/10485760 bytes \u2014 retry resumes)")},
        {{std::string(250, 'x'), 124},
         other(std::string(200, 'x') + " (chunk timed out at 2097152/10485760 bytes \u2014 retry resumes)")},
        // Another copy took the lock over: nothing was appended.
        {{"lock:lost", 0}, SyncError{SyncError::CopyRunning, {}}},
        // Short, with less room left than was missing: the storage is full.
        {{"chunk:3137536\nroom:/dev/x 4096 4096 0 100% /mnt/onboard", 0},
         other("the Kobo's storage is full: it kept 3137536 of 3145728 bytes and has 0 bytes free \u2014 free some "
               "space; retry resumes (2097152/10485760 done)")},
        {{"chunk:3137536\nroom:/dev/x 4096 4088 7 100% /mnt/onboard", 0},
         other("the Kobo's storage is full: it kept 3137536 of 3145728 bytes and has 7168 bytes free \u2014 free "
               "some space; retry resumes (2097152/10485760 done)")},
        // Short with room to spare, or no room line: something else failed.
        {{"chunk:3137536\nroom:/dev/x 4096 4088 8 100% /mnt/onboard", 0}, other("Kobo kept 3137536 of 3145728" + kept)},
        {{"chunk:3137536\nroom:", 0}, other("Kobo kept 3137536 of 3145728" + kept)},
        {{"chunk:3137536\nroom:/dev/x 4096 4096 - 100% /mnt/onboard", 0}, other("Kobo kept 3137536 of 3145728" + kept)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ran.output);
        EXPECT_EQ(chunk_failure(c.ran, offset, end, size), c.failure);
    }
}

TEST(CommitReply, MovedWithCodeZeroOrTheFailure) {
    // This text promises a full resend, unlike those ending in "retry resumes", because the part
    // that a retry would have continued is gone.
    const std::string removed =
        "the copy on the Kobo did not match Calibre's EPUB (another SHA-256) and was removed \u2014 retry sends the "
        "whole book again";
    // Neither the word moved nor code 0 is enough without the other. Known markers such as present
    // or lock:lost become their own error; other output is quoted, cut to 250 characters, with the
    // advice to retry added.
    const std::pair<ssh::CommandOutput, std::optional<SyncError>> cases[] = {
        {{"moved:5", 0}, std::nullopt},
        {{"all good", 0}, SyncError::other("all good \u2014 retry resumes")},
        {{"size-mismatch:4", 1}, SyncError::other("size-mismatch:4 \u2014 retry resumes")},
        {{"moved:5", 1}, SyncError::other("moved:5 \u2014 retry resumes")},
        {{"present", 1}, SyncError{SyncError::AppearedSince, {}}},
        {{"lock:lost", 1}, SyncError{SyncError::CopyRunning, {}}},
        {{"hash-mismatch:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", 1},
         SyncError::other(removed)},
        {{"hash-failed", 1},
         SyncError::other("the Kobo could not work out the copy's SHA-256 (sha256sum) \u2014 retry resumes")},
        {{std::string(300, 'y'), 1}, SyncError::other(std::string(250, 'y') + " \u2014 retry resumes")},
    };
    for (const auto& [ran, failure] : cases) {
        SCOPED_TRACE(ran.output);
        EXPECT_EQ(commit_failure(ran), failure);
    }
}

// The allowance is 30 seconds plus the size divided by 1 MiB, rounded up. One byte more than a MiB
// begins a second one, so 31 becomes 32.
TEST(CommitAllowance, ThirtySecondsAndOneForEveryMiBBegun) {
    EXPECT_EQ(commit_allowance_secs(1), 31u);
    EXPECT_EQ(commit_allowance_secs(MiB), 31u);
    EXPECT_EQ(commit_allowance_secs(MiB + 1), 32u);
    EXPECT_EQ(commit_allowance_secs(500 * MiB), 530u);
}

}  // namespace
}  // namespace shelvix::kobo::sync
