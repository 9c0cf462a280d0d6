#pragma once
// Messages of the SSH agent protocol: a 4-byte big-endian length, then a
// type byte and its fields (32-bit numbers and length-prefixed strings).
// Whole messages are moved over non-blocking sockets, each within a deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shelvix::kobo::ssh::agent {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint8_t kFailure = 5;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
inline constexpr std::uint8_t kSignResponse = 14;

// Sign-request flags asking for an RSA signature with SHA-2.
inline constexpr std::uint32_t kRsaSha2_256 = 2;
inline constexpr std::uint32_t kRsaSha2_512 = 4;

// No agent message is near this; a length beyond it is a broken peer.
inline constexpr std::uint32_t kMessageLimit = 256 * 1024;

// A message body with its length in front, ready to send.
std::string framed(std::string_view body);

class MessageWriter {
public:
    explicit MessageWriter(std::uint8_t type) : body_(1, static_cast<char>(type)) {}
    MessageWriter& u32(std::uint32_t value);
    MessageWriter& string(std::string_view value);
    std::string framed() const { return agent::framed(body_); }

private:
    std::string body_;
};

// Reads the fields of a message body in order. A field that runs past the
// end gives nothing, and so does every later one.
class MessageReader {
public:
    explicit MessageReader(std::string_view body) : rest_(body) {}
    std::optional<std::uint8_t> byte();
    std::optional<std::uint32_t> u32();
    std::optional<std::string_view> string();
    bool at_end() const { return ok_ && rest_.empty(); }

private:
    std::string_view rest_;
    bool ok_ = true;
};

// One message's body (the type byte and its fields), or nothing when the
// peer closes, fails, sends a length over the limit or is not done by the
// deadline. The descriptor must be non-blocking.
std::optional<std::string> read_message(int fd, Clock::time_point deadline);

// Sends every byte of a framed message; false on failure or at the deadline.
bool write_message(int fd, std::string_view message, Clock::time_point deadline);

}  // namespace shelvix::kobo::ssh::agent
