// What each note writes into a fetch's sink, and the millisecond count.

#include "smb/fetch_notes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace shelvix::smb {
namespace {

using namespace std::chrono_literals;

// The six numbers differ from one another and from the values the notes write, so a field left
// alone keeps a recognisable value and swapped arguments show up as a mismatch.
FetchStats marked() {
    return FetchStats{11, 22, 33, 44, 55, 66, true};
}

TEST(FetchNotes, EachWritesItsOwnFieldsOnly) {
    struct Case {
        const char* name;
        std::function<void(const FetchSinkPtr&)> note;
        FetchStats expected;
    };
    // The whole struct is compared, so each row also proves which fields stay put. In the "read"
    // row the 0 replaces 33: a zero is written like any other value, not taken as "nothing to
    // report".
    const Case cases[] = {
        {"connection", [](const FetchSinkPtr& s) { note_connection(s, false, 7, 3); }, {7, 22, 33, 44, 55, 3, false}},
        {"read", [](const FetchSinkPtr& s) { note_read(s, 8, 0); }, {11, 8, 0, 44, 55, 66, true}},
        {"fresh", [](const FetchSinkPtr& s) { note_fresh_connection(s, false, 9); }, {9, 22, 33, 44, 55, 66, false}},
        {"read time", [](const FetchSinkPtr& s) { note_read_time(s, 10); }, {11, 10, 33, 44, 55, 66, true}},
        {"chunks", [](const FetchSinkPtr& s) { note_chunks(s, 1, 3); }, {11, 22, 33, 1, 3, 66, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = std::make_shared<FetchSink>();
        // Each case fills a new sink before its note runs, so no row depends on what an earlier
        // one wrote.
        sink->update([](FetchStats& stats) { stats = marked(); });
        c.note(sink);
        EXPECT_EQ(sink->snapshot(), c.expected);
        c.note(nullptr);  // no sink: nothing to write, nothing fails
    }
}

TEST(FetchNotes, ReadStatsCopiesOnlyTheChunkCounters) {
    auto sink = std::make_shared<FetchSink>();
    sink->update([](FetchStats& stats) { stats = marked(); });
    // The zeros sit where 44 and 55 should arrive. The other values differ from the sink's, and
    // the empty last field would show if the sink's true were copied over it.
    FetchStats own{1, 2, 3, 0, 0, 4, std::nullopt};
    read_stats(sink, own);
    EXPECT_EQ(own, (FetchStats{1, 2, 3, 44, 55, 4, std::nullopt}));
    FetchStats untouched{1, 2, 3, 0, 0, 4, std::nullopt};
    read_stats(nullptr, untouched);
    EXPECT_EQ(untouched, (FetchStats{1, 2, 3, 0, 0, 4, std::nullopt}));
}

TEST(FetchNotes, ElapsedMillisecondsDropTheRemainder) {
    // Starting 100 hours past the clock's epoch keeps the end of the -3s case a positive time
    // point.
    const auto start = std::chrono::steady_clock::time_point() + 100h;
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::uint64_t ms;
    };
    // 1s + 5'999'999ns is 1005.999999 ms and gives 1005, with no rounding up. An end before the
    // start gives 0; a negative count converted to the unsigned result would be huge.
    const Case cases[] = {{0ns, 0}, {999'999ns, 0}, {1'000'000ns, 1}, {1s + 5'999'999ns, 1005}, {-3s, 0},
                          {90s, 90000}};
    for (const auto& c : cases) {
        EXPECT_EQ(elapsed_ms(start, start + c.elapsed), c.ms) << c.elapsed.count();
    }
}

}  // namespace
}  // namespace shelvix::smb
