#include "kobo/ssh/reader_address.h"

#include <gtest/gtest.h>

#include <string>

namespace shelvix::kobo::ssh {
namespace {

TEST(ReaderAddress, OnlyNumericAddressesWithoutAPort) {
    struct Case {
        const char* ip;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"192.168.1.50", "192.168.1.50"}, {"127.0.0.1", "127.0.0.1"},  {"[fe80::1]", "fe80::1"},
        {"[::1]", "::1"},                 {"fe80::1", std::nullopt},    {"kobo.local", std::nullopt},
        {"192.168.1.50:2222", std::nullopt}, {"192.168.1", std::nullopt}, {"0x7f.0.0.1", std::nullopt},
        {"", std::nullopt},               {" 192.168.1.50", std::nullopt}, {"[192.168.1.50]", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_reader_address(c.ip);
        EXPECT_EQ(parsed ? std::optional(parsed->host) : std::nullopt, c.host) << c.ip;
    }
    EXPECT_FALSE(parse_reader_address(std::string("127.0.0.1\0x", 11)));
}

TEST(ReaderAddress, OneSpellingPerAddress) {
    struct Case {
        const char* ip;
        std::optional<std::string> canonical;
    };
    const Case cases[] = {
        {"192.168.1.50", "192.168.1.50"},
        {"[::ffff:127.0.0.1]", "127.0.0.1"},
        {"[::FFFF:7f00:1]", "127.0.0.1"},
        {"[0:0:0:0:0:ffff:c0a8:0132]", "192.168.1.50"},
        {"[2001:0DB8:0::1]", "[2001:db8::1]"},
        {"[2001:db8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
        {"[2001:db8:0:1:1:1:1:1]", "[2001:db8:0:1:1:1:1:1]"},  // one zero group stays
        {"[fe80::1]", "[fe80::1]"},
        {"[::1]", "[::1]"},
        {"::ffff:127.0.0.1", std::nullopt},
        {"kobo.local", std::nullopt},
        {"192.168.1.50:22", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_reader_address(c.ip), c.canonical) << c.ip;
}

}  // namespace
}  // namespace shelvix::kobo::ssh
