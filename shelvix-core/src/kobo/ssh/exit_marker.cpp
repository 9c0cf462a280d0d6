/*
 * Makes the marker that ends a run's output and finds it again, with the shell's status behind it.
 * parse_exit_marker searches a complete text, while MarkerScan takes the bytes in pieces and keeps
 * its state from one feed to the next. Both pass over a marker without a readable status, such as
 * an echoed command line that still shows ":$?", and search on. They differ at the end of the
 * text: the parser accepts a status that ends there, the scan waits for a byte after it.
 */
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

// Shared by all threads; the atomic increment gives each marker of this process its own number.
std::atomic<std::uint64_t> marker_counter{0};

// The magnitude of the most negative 32-bit status.
constexpr std::int64_t kLargestMagnitude = std::int64_t{1} << 31;

// getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from what is
// filled. After any other failure the partial value is dropped for the fallback.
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
    // Each call yields 32 bits: the first fills the upper half, the second the lower.
    return (static_cast<std::uint64_t>(fallback()) << 32) ^ fallback();
}

// Fills from the right, four bits at a time, so leading zeros stay and the length is always 16.
std::string hex16(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// A CR LF pair and a lone CR each become one line feed: "a\r\nb\rc" gives "a\nb\nc".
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

bool is_status_character(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// The whole run of digits and "-" must be a number: "12-3" gives nothing, not 12.
std::optional<std::int32_t> status_at(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && is_status_character(text[length])) ++length;
    const std::string_view digits = text.substr(0, length);
    if (digits.empty() || digits.find('-', 1) != std::string_view::npos) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Refuses a lone "-" and values outside 32 bits, such as 2147483648.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

// Keep to letters, digits and "_": marker_line puts the marker into the shell command unquoted.
std::string next_exit_marker() {
    return "KOBO_EXIT_" + std::to_string(::getpid()) + "_" + std::to_string(marker_counter.fetch_add(1)) + "_" +
           hex16(random_part());
}

// The shell replaces "$?" with the status of the command just before, so no other command may come
// between.
std::string marker_line(std::string_view marker) { return "echo " + std::string(marker) + ":$?"; }

std::string normalised_output(std::string_view text) {
    // trim gives a view into a temporary, so the copy has to be made within this expression.
    return std::string(utf8::trim(normalise_line_ends(text)));
}

// For the marker "M", "ok\r\nM:0\r\n" gives the output "ok" and code 0. A marker passed over
// earlier stays in the output.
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

MarkerScan::MarkerScan(std::string_view marker) : needle_(std::string(marker) + ":") {}

// Keeps the status as a number and flags, not as text, so a long run of digits takes no memory.
// Without the stop in its growth the magnitude would overflow.
void MarkerScan::step_status(char c) {
    if (c == '-') {
        if (status_length_ == 0) {
            negative_ = true;
        } else {
            malformed_ = true;
        }
    } else {
        digits_ = true;
        // Past the largest magnitude nothing is representable: it stops growing there.
        if (magnitude_ <= kLargestMagnitude) magnitude_ = magnitude_ * 10 + (c - '0');
    }
    ++status_length_;
}

// The negative side reaches one further: -2147483648 is a status, 2147483648 is not.
bool MarkerScan::status_complete() const {
    return digits_ && !malformed_ && magnitude_ <= (negative_ ? kLargestMagnitude : kLargestMagnitude - 1);
}

// Either a needle was found and its status is being read, or the search is on and carry_ holds the
// last bytes seen. With the needle "AB:", the pieces "xA" and "B:0\n" join to "xAB:", a hit at
// offset 1; the line feed then completes status 0. Offsets count raw bytes from the first feed.
void MarkerScan::feed(std::string_view bytes) {
    const std::uint64_t base = fed_;
    fed_ += bytes.size();
    const auto begin_status = [&](std::uint64_t offset) {
        candidate_ = offset;
        status_length_ = 0;
        negative_ = digits_ = malformed_ = false;
        magnitude_ = 0;
        // The carried bytes are spent; left in place, they would later be joined to bytes they
        // never stood next to.
        carry_.clear();
    };
    std::size_t at = 0;
    while (!found_ && at < bytes.size()) {
        if (candidate_) {
            while (at < bytes.size() && is_status_character(bytes[at])) step_status(bytes[at++]);
            if (at == bytes.size()) return;  // the status may go on in the next piece
            if (status_complete()) {
                found_ = Found{*candidate_, static_cast<std::int32_t>(negative_ ? -magnitude_ : magnitude_)};
                return;
            }
            // No needle begins inside a needle or a status (the marker has
            // no ":" and begins with a letter): the search goes on from here.
            candidate_.reset();
            // The byte that ended the status is not skipped but searched again.
            continue;
        }
        const std::string_view rest = bytes.substr(at);
        if (!carry_.empty()) {
            // Only a needle that begins in the carry fits here, and it ends
            // within the first needle length - 1 bytes of the rest.
            const std::string joined = carry_ + std::string(rest.substr(0, needle_.size() - 1));
            if (const std::size_t hit = joined.find(needle_); hit != std::string::npos) {
                const std::size_t carried = carry_.size();
                begin_status(base + at - carried + hit);
                // The hit counts from the start of the carry, so the carried bytes come off. The
                // carry is shorter than the needle, so the step stays positive.
                at += hit + needle_.size() - carried;
                continue;
            }
        }
        if (const std::size_t hit = rest.find(needle_); hit != std::string_view::npos) {
            begin_status(base + at + hit);
            at += hit + needle_.size();
            continue;
        }
        // A needle cut off by the end of a piece has at most this many bytes there.
        const std::size_t keep = needle_.size() - 1;
        if (rest.size() >= keep) {
            carry_.assign(rest.substr(rest.size() - keep));
        } else {
            // Short pieces add up in the carry, so a needle that arrives byte by byte is still
            // found.
            carry_.append(rest);
            if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
        }
        return;
    }
}

}  // namespace shelvix::kobo::ssh
