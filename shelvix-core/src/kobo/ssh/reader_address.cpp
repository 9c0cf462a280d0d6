/*
 * Checks a typed address with inet_pton and rewrites it in one standard spelling.
 * canonical_reader_address starts from what parse_reader_address accepts, then prints the binary
 * address, in which differences of spelling are gone.
 */
#include "kobo/ssh/reader_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace shelvix::kobo::ssh {

std::optional<ReaderAddress> parse_reader_address(std::string_view ip) {
    std::string text(ip);
    // inet_pton stops at a NUL, so a valid address followed by a NUL and other text would
    // otherwise pass.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        const std::string inner = text.substr(1, text.size() - 2);
        in6_addr address{};
        if (::inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
        return ReaderAddress{inner};
    }
    // inet_pton takes exactly four decimal parts: no octal, hex or short forms.
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ReaderAddress{text};
}

std::optional<std::string> canonical_reader_address(std::string_view ip) {
    const auto parsed = parse_reader_address(ip);
    if (!parsed) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    in6_addr v6{};
    // The brackets are gone by now, so the family is found by trying IPv6 first; a dotted IPv4
    // text fails here.
    if (::inet_pton(AF_INET6, parsed->host.c_str(), &v6) != 1) {
        in_addr v4{};
        if (::inet_pton(AF_INET, parsed->host.c_str(), &v4) != 1) return std::nullopt;
        if (!::inet_ntop(AF_INET, &v4, text, sizeof text)) return std::nullopt;
        return std::string(text);
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        in_addr v4{};
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        if (!::inet_ntop(AF_INET, &v4, text, sizeof text)) return std::nullopt;
        return std::string(text);
    }
    if (!::inet_ntop(AF_INET6, &v6, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]";
}

}  // namespace shelvix::kobo::ssh
