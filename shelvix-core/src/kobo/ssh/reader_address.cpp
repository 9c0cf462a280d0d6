#include "kobo/ssh/reader_address.h"

#include <arpa/inet.h>

namespace shelvix::kobo::ssh {

std::optional<ReaderAddress> parse_reader_address(std::string_view ip) {
    std::string text(ip);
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

}  // namespace shelvix::kobo::ssh
