#pragma once
// The reader's address as the user typed it, taken only as a numeric IP
// address: a name would need a lookup, and a port of its own is not allowed
// (every run goes to port 22).

#include <optional>
#include <string>
#include <string_view>

namespace shelvix::kobo::ssh {

struct ReaderAddress {
    std::string host;  // the numeric address without brackets, for the SSH client
    bool operator==(const ReaderAddress&) const = default;
};

// A dotted-decimal IPv4 address, or an IPv6 address in square brackets;
// nothing for anything else (names, ports, an IPv6 address without brackets).
std::optional<ReaderAddress> parse_reader_address(std::string_view ip);

}  // namespace shelvix::kobo::ssh
