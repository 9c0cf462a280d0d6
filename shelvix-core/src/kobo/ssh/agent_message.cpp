/*
 * Encodes, decodes and moves SSH agent messages. A writer gathers a body and framed puts the
 * length in front; read_message takes that length off again and a reader walks the fields of the
 * body. Both directions try the socket first and wait in poll only when it would block. The
 * deadline is one point in time for the whole message, so a peer that sends slowly cannot stretch
 * it.
 */
#include "kobo/ssh/agent_message.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace shelvix::kobo::ssh::agent {
namespace {

void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The bytes 00 00 01 02 give 258. The cast to unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the higher bits. The caller makes sure that four bytes are there.
std::uint32_t u32_at(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Waits until the descriptor is ready for `events`; false at the deadline or
// when it has failed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        // Each wait is capped at one second, which keeps the value within an int; the loop then
        // works out the time left anew.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return false;
        // A hang-up or an error counts as ready, so that the next read or send reports it.
        if (ready > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

bool read_exactly(int fd, char* into, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // End of file before the full size means a message cut short, so the bytes already read
        // are given up.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait_for(fd, POLLIN, deadline)) return false;
    }
    return true;
}

}  // namespace

MessageWriter& MessageWriter::u32(std::uint32_t value) {
    append_u32(body_, value);
    return *this;
}

MessageWriter& MessageWriter::string(std::string_view value) {
    append_u32(body_, static_cast<std::uint32_t>(value.size()));
    body_.append(value);
    return *this;
}

std::string framed(std::string_view body) {
    std::string out;
    out.reserve(4 + body.size());
    append_u32(out, static_cast<std::uint32_t>(body.size()));
    out.append(body);
    return out;
}

std::optional<std::uint8_t> MessageReader::byte() {
    if (!ok_ || rest_.empty()) {
        ok_ = false;
        return std::nullopt;
    }
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
}

std::optional<std::uint32_t> MessageReader::u32() {
    if (!ok_ || rest_.size() < 4) {
        ok_ = false;
        return std::nullopt;
    }
    const std::uint32_t value = u32_at(rest_);
    rest_.remove_prefix(4);
    return value;
}

// The result is a view into the text the reader was built on and must not outlive it. The length
// is checked against what remains after its own four bytes.
std::optional<std::string_view> MessageReader::string() {
    const auto size = u32();
    if (!size || rest_.size() < *size) {
        ok_ = false;
        return std::nullopt;
    }
    const std::string_view value = rest_.substr(0, *size);
    rest_.remove_prefix(*size);
    return value;
}

std::optional<std::string> read_message(int fd, Clock::time_point deadline) {
    char length[4];
    if (!read_exactly(fd, length, sizeof length, deadline)) return std::nullopt;
    const std::uint32_t size = u32_at(std::string_view(length, sizeof length));
    // Checked before the body is allocated, so a peer's length cannot claim more than the limit. A
    // body of size zero would lack even its type byte.
    if (size == 0 || size > kMessageLimit) return std::nullopt;
    std::string body(size, '\0');
    if (!read_exactly(fd, body.data(), size, deadline)) return std::nullopt;
    return body;
}

bool write_message(int fd, std::string_view message, Clock::time_point deadline) {
    while (!message.empty()) {
        // MSG_NOSIGNAL: a peer that went away is a failed write, not SIGPIPE.
        const ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (n > 0) {
            message.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // A partial send has already shortened the message, so after the wait only the rest goes
        // out.
        if (!wait_for(fd, POLLOUT, deadline)) return false;
    }
    return true;
}

}  // namespace shelvix::kobo::ssh::agent
