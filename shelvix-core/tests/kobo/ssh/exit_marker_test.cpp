#include "kobo/ssh/exit_marker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>


namespace shelvix::kobo::ssh {
namespace {

constexpr const char* kMarker = "KOBO_EXIT_4312_0_0123456789abcdef";

TEST(ExitMarker, EveryRunGetsItsOwnUnguessableMarker) {
    const std::string first = next_exit_marker();
    const std::string second = next_exit_marker();
    const std::regex shape("KOBO_EXIT_" + std::to_string(::getpid()) + "_([0-9]+)_[0-9a-f]{16}");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, shape)) << first;
    ASSERT_TRUE(std::regex_match(second, b, shape)) << second;
    EXPECT_EQ(std::stoull(b[1]), std::stoull(a[1]) + 1);
    std::set<std::string> random_parts;
    for (int i = 0; i < 50; ++i) random_parts.insert(next_exit_marker().substr(first.size() - 16));
    EXPECT_EQ(random_parts.size(), 50u);
    EXPECT_EQ(marker_line(kMarker), std::string("echo ") + kMarker + ":$?");
}

TEST(ExitMarker, TheFirstWellFormedStatusAfterTheMarkerEndsTheOutput) {
    const std::string m = kMarker;
    struct Case {
        const char* name;
        std::string text;
        std::optional<MarkedEnd> expected;
    };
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

}  // namespace
}  // namespace shelvix::kobo::ssh
