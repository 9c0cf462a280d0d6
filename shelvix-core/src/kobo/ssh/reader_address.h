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

// One spelling per reader address, for what is kept by address: an
// IPv4-mapped IPv6 address as its IPv4 address ("127.0.0.1" for
// "[::ffff:127.0.0.1]"), any other IPv6 address compressed, in lower case
// and in brackets ("[2001:db8::1]" for "[2001:0DB8:0::1]"). Nothing for what
// parse_reader_address refuses.
std::optional<std::string> canonical_reader_address(std::string_view ip);

}  // namespace shelvix::kobo::ssh
