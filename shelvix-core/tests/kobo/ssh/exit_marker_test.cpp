/*
 * Checks the marker that shows where a shell's output ends and with which status. next_exit_marker
 * makes it, marker_line wraps it in an echo command, and the printed result is read back in two
 * ways: parse_exit_marker takes a whole text, MarkerScan takes pieces as they arrive. The parser
 * accepts a status that the end of the text cuts off, while the scan waits for the line to end.
 */
#include "kobo/ssh/exit_marker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <regex>
#include <set>
#include <vector>

namespace shelvix::kobo::ssh {
namespace {

// Fixed, so that offsets in the tables can be worked out: it is 33 bytes long.
constexpr const char* kMarker = "KOBO_EXIT_4312_0_0123456789abcdef";

TEST(ExitMarker, EveryRunGetsItsOwnUnguessableMarker) {
    const std::string first = next_exit_marker();
    const std::string second = next_exit_marker();
    const std::regex shape("KOBO_EXIT_" + std::to_string(::getpid()) + "_([0-9]+)_[0-9a-f]{16}");
    // The matches point into first and second, which therefore have to be named strings that
    // outlive them.
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, shape)) << first;
    ASSERT_TRUE(std::regex_match(second, b, shape)) << second;
    EXPECT_EQ(std::stoull(b[1]), std::stoull(a[1]) + 1);
    std::set<std::string> random_parts;
    // The cut leaves the 16 random hex digits without the counter, which alone would make every
    // marker differ.
    for (int i = 0; i < 50; ++i) random_parts.insert(next_exit_marker().substr(first.size() - 16));
    EXPECT_EQ(random_parts.size(), 50u);
    // The shell fills in $? when it runs the echo, so the number is the status of the command
    // before it.
    EXPECT_EQ(marker_line(kMarker), std::string("echo ") + kMarker + ":$?");
}

TEST(ExitMarker, TheFirstWellFormedStatusAfterTheMarkerEndsTheOutput) {
    const std::string m = kMarker;
    struct Case {
        const char* name;
        std::string text;
        std::optional<MarkedEnd> expected;
    };
    // A marker with a malformed status stays in the output and the search goes on: after :x, the
    // later :2 gives status 2. The range is that of 32 bits, so 2147483648 is one too many and
    // -2147483648 just fits. Line ends become line feeds and outer white space goes, which turns "
    // a\r\nb\rc\r\n" into "a\nb\nc".
    const Case cases[] = {
        {"nothing yet", "a\nb\n", std::nullopt},
        {"status 0", "a\n" + m + ":0\n", MarkedEnd{"a", 0}},
        {"empty output", m + ":0\n", MarkedEnd{"", 0}},
        {"CR LF and lone CR", "  a\r\nb\rc\r\n" + m + ":1", MarkedEnd{"a\nb\nc", 1}},
        {"the echoed marker line is passed over", "echo " + m + ":$?\nout\n" + m + ":3\n",
         MarkedEnd{"echo " + m + ":$?\nout", 3}},
        {"a negative status", m + ":-1\n", MarkedEnd{"", -1}},
        {"what follows is ignored", "x\n" + m + ":7\ntrailing", MarkedEnd{"x", 7}},
        {"not yet complete", "x\n" + m + ":", std::nullopt},
        {"0-1", m + ":0-1\n", std::nullopt},
        {"a lone minus", m + ":-\n", std::nullopt},
        {"a plus sign", m + ":+5\n", std::nullopt},
        {"beyond 32 bits", m + ":2147483648\n", std::nullopt},
        {"the 32-bit edges", m + ":-2147483648", MarkedEnd{"", INT32_MIN}},
        {"a bad one, then a good one", m + ":x\nmore\n" + m + ":2", MarkedEnd{m + ":x\nmore", 2}},
        // What the commands print cannot pass for the end: the old marker
        // shape without the random part, or another run's marker.
        {"a forged marker", "KOBO_EXIT_4312_0:0\nKOBO_EXIT_4312_0_fedcba9876543210:0\n", std::nullopt},
        {"Unicode white space trimmed", "\xe3\x80\x80tit\xc3\xa9\xc2\xa0\n" + m + ":0", MarkedEnd{"tit\xc3\xa9", 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_exit_marker(c.text, kMarker), c.expected) << c.name;
}

// Whatever pieces the output comes in, the end is found at the same place:
// whole, cut in two at every byte, and one byte at a time.
TEST(MarkerScan, FindsTheEndWhereverTheOutputIsCut) {
    const std::string m = kMarker;
    // Leaves 29 of the 33 bytes, so the true marker starts exactly where the near match breaks
    // off, and the scan must not lose that byte.
    const std::string partial = m.substr(0, m.size() - 4);
    struct Case {
        const char* name;
        std::string text;
        std::optional<MarkerScan::Found> expected;
    };
    // Found holds the marker's offset in raw bytes, then the status. In the echoed row, 5 + 33 + 4
    // bytes of echo line and 4 of "out\n" put it at 46, which is m.size() + 13. Without a line
    // end, :12 could still become :123, so nothing is found yet.
    const Case cases[] = {
        {"status 0", "a\n" + m + ":0\n", MarkerScan::Found{2, 0}},
        {"the digits may still be arriving", "a\n" + m + ":12", std::nullopt},
        {"several digits", m + ":123\n", MarkerScan::Found{0, 123}},
        {"CR LF ends the status", "x\r\n" + m + ":2147483647\r\n", MarkerScan::Found{3, INT32_MAX}},
        {"the 32-bit edges", m + ":-2147483648\n", MarkerScan::Found{0, INT32_MIN}},
        {"leading zeros", m + ":00000000000000000007\n", MarkerScan::Found{0, 7}},
        {"the echoed marker line is passed over", "echo " + m + ":$?\nout\n" + m + ":3\n",
         MarkerScan::Found{m.size() + 13, 3}},
        {"0-1, then a good one", m + ":0-1\n" + m + ":5\n", MarkerScan::Found{m.size() + 5, 5}},
        {"a lone minus", m + ":-\n", std::nullopt},
        {"a plus sign", m + ":+5\n", std::nullopt},
        {"beyond 32 bits", m + ":2147483648\n", std::nullopt},
        {"far beyond", m + ":99999999999999999999\n", std::nullopt},
        {"most of the marker, then all of it", partial + m + ":4\n", MarkerScan::Found{partial.size(), 4}},
        {"NUL bytes before it", std::string("\0z\0", 3) + m + ":0\n", MarkerScan::Found{3, 0}},
        {"a forged marker", "KOBO_EXIT_4312_0:0\nKOBO_EXIT_4312_0_fedcba9876543210:0\n", std::nullopt},
    };
    // A text of n bytes is tried in n + 1 ways; the first row, with 38 bytes, in 39.
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> splits{{c.text}};
        for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
            splits.push_back({c.text.substr(0, cut), c.text.substr(cut)});
        }
        std::vector<std::string> bytes;
        // Built from a count and a byte, so a NUL becomes a piece of length one and not an empty
        // string.
        for (char byte : c.text) bytes.emplace_back(1, byte);
        splits.push_back(bytes);
        for (const auto& pieces : splits) {
            // A scan carries its state from piece to piece, so each split needs a new one.
            MarkerScan scan(kMarker);
            for (const std::string& piece : pieces) scan.feed(piece);
            ASSERT_EQ(scan.found(), c.expected) << c.name << ", first piece " << pieces.front().size() << " bytes of "
                                                << pieces.size();
        }
        // The whole-text parser agrees on the status.
        if (c.expected) {
            // Only the status can be compared, as the parser returns text where the scan returns
            // an offset. Rows without an end are left out because the parser would already accept
            // :12.
            EXPECT_EQ(parse_exit_marker(c.text, kMarker).value().code, c.expected->code) << c.name;
        }
    }

    // The second marker arrives in the same piece as the first and the third in a later one, so
    // both ways of running on are covered.
    MarkerScan done(kMarker);
    done.feed(m + ":1\n" + m + ":2\n");
    done.feed(m + ":3\n");
    EXPECT_EQ(done.found(), (MarkerScan::Found{0, 1})) << "nothing after the end counts";
}

}  // namespace
}  // namespace shelvix::kobo::ssh
