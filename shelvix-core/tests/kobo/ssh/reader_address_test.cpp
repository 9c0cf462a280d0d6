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

}  // namespace
}  // namespace shelvix::kobo::ssh
