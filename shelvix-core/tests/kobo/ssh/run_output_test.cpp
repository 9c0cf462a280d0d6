/*
 * Feeds command output to RunOutput in pieces and checks the CommandOutput for each of three
 * endings: the marker with an exit code, the shell ending first, and the deadline. Each case takes
 * a fresh RunOutput, adds its pieces in order and then calls the one finishing method that fits
 * its ending. The kept text is trimmed first; notes on dropped bytes and on the deadline follow
 * it, each after a line feed.
 */
#include "kobo/ssh/run_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shelvix::kobo::ssh {

// GoogleTest finds this printer by argument-dependent lookup, so it must stand in CommandOutput's
// own namespace and not in the unnamed one below.
void PrintTo(const CommandOutput& out, std::ostream* os) {
    *os << "{code " << out.code << (out.output_cut ? ", cut" : "") << ", \"" << out.output << "\"}";
}

namespace {

constexpr const char* kMarker = "KOBO_EXIT_4312_0_0123456789abcdef";

TEST(RunOutput, KeepsTheBytesBeforeTheMarkerUpToItsLimit) {
    const std::string m = kMarker;
    const std::string cafe = "caf\xc3\xa9";
    enum class End { Marker, Shell, Deadline };
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::size_t limit;
        End end;
        CommandOutput expected;
    };
    // The limit counts bytes, not characters. With 4 for "café!" the cut would fall inside the two
    // bytes of the é, so "caf" stays and 6 - 3 = 3 bytes are reported. For "bye bye\r\n" with 3
    // the count is 9 - 3 = 6, line end included.
    const Case cases[] = {
        {"everything kept", {" a\r\nb\n", m + ":3\n"}, 100, End::Marker, {"a\nb", 3}},
        {"the marker split between pieces", {"ab\n" + m.substr(0, 9), m.substr(9) + ":0", "\n"}, 100, End::Marker,
         {"ab", 0}},
        {"a character split between pieces", {"caf\xc3", "\xa9\n" + m + ":0\n"}, 100, End::Marker, {cafe, 0}},
        {"NUL bytes pass", {std::string("a\0b\n", 4) + m + ":0\n"}, 100, End::Marker, {std::string("a\0b", 3), 0}},
        // Only the bytes before the marker count: what follows it is not output.
        {"the marker beyond the kept bytes", {"abcdefgh", "ij" + m + ":1\nafter"}, 4, End::Marker,
         {"abcd\n(output cut: 6 more bytes not kept)", 1, false, true}},
        {"a cut through a character drops all of it", {cafe + "!" + m + ":0\n"}, 4, End::Marker,
         {"caf\n(output cut: 3 more bytes not kept)", 0, false, true}},
        {"nothing kept", {"abc" + m + ":0\n"}, 0, End::Marker,
         {"\n(output cut: 3 more bytes not kept)", 0, false, true}},
        {"the shell ends first", {"bye\r\n"}, 100, End::Shell, {"bye", 7}},
        {"the shell ends first, cut", {"bye bye\r\n"}, 3, End::Shell,
         {"bye\n(output cut: 6 more bytes not kept)", 7, false, true}},
        {"the deadline", {" started\n"}, 100, End::Deadline, {"started\n(timed out)", 124}},
        {"the deadline with nothing printed", {}, 100, End::Deadline, {"\n(timed out)", 124}},
        {"the deadline, cut", {"0123456789"}, 4, End::Deadline,
         {"0123\n(output cut: 6 more bytes not kept)\n(timed out)", 124, false, true}},
    };
    for (const auto& c : cases) {
        RunOutput output(kMarker, c.limit);
        for (const std::string& piece : c.pieces) output.add(piece);
        // A code may be reported only once the marker has come; the other endings must show none,
        // also when no piece was added at all.
        EXPECT_EQ(output.marked_code().has_value(), c.end == End::Marker) << c.name;
        const CommandOutput got = c.end == End::Marker  ? output.at_marker()
                                  : c.end == End::Shell ? output.at_shell_end(7)
                                                        : output.at_deadline();
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace shelvix::kobo::ssh
