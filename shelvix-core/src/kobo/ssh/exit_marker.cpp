#include "kobo/ssh/exit_marker.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <random>

#include "common/utf8.h"

namespace shelvix::kobo::ssh {
namespace {

std::atomic<std::uint64_t> marker_counter{0};

std::uint64_t random_part() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled == sizeof value) return value;
    std::random_device fallback;  // getrandom is missing only on very old kernels
    return (static_cast<std::uint64_t>(fallback()) << 32) ^ fallback();
}

std::string hex16(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::int32_t> status_at(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && ((text[length] >= '0' && text[length] <= '9') || text[length] == '-')) ++length;
    const std::string_view digits = text.substr(0, length);
    if (digits.empty() || digits.find('-', 1) != std::string_view::npos) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string next_exit_marker() {
    return "KOBO_EXIT_" + std::to_string(::getpid()) + "_" + std::to_string(marker_counter.fetch_add(1)) + "_" +
           hex16(random_part());
}

std::string marker_line(std::string_view marker) { return "echo " + std::string(marker) + ":$?"; }

std::string normalised_output(std::string_view text) {
    return std::string(utf8::trim(normalise_line_ends(text)));
}

std::optional<MarkedEnd> parse_exit_marker(std::string_view text, std::string_view marker) {
    const std::string normal = normalise_line_ends(text);
    const std::string needle = std::string(marker) + ":";
    for (std::size_t at = normal.find(needle); at != std::string::npos; at = normal.find(needle, at + 1)) {
        if (const auto code = status_at(std::string_view(normal).substr(at + needle.size()))) {
            return MarkedEnd{std::string(utf8::trim(std::string_view(normal).substr(0, at))), *code};
        }
    }
    return std::nullopt;
}

}  // namespace shelvix::kobo::ssh
