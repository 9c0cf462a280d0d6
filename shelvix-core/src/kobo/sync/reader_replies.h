#pragma once
// Reading what the reader's copy commands print. Numbers are unsigned 64-bit
// decimals with an optional leading "+"; where several lines may hold one,
// the last line that qualifies counts (a shell may print warnings first).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvix::kobo::sync {

// One or more ASCII digits after at most one "+", below 2^64; nothing else.
std::optional<std::uint64_t> parse_reader_number(std::string_view text);

// The lines split at "\n", a "\r" before it dropped; a final "\n" ends the
// last line rather than starting an empty one.
std::vector<std::string_view> reader_lines(std::string_view text);

// The last line that, trimmed, is a number.
std::optional<std::uint64_t> last_number_line(std::string_view output);

// The number after `tag` ("chunk:", "moved:") on the last line that, trimmed,
// begins with it and carries a number (trimmed); other such lines are passed over.
std::optional<std::uint64_t> last_tagged_number(std::string_view output, std::string_view tag);

// What follows `tag` on the last line that, trimmed, begins with it (trimmed).
std::optional<std::string_view> last_tagged_text(std::string_view output, std::string_view tag);

// Whether a line of the output, trimmed, is exactly `line`.
bool has_line(std::string_view output, std::string_view line);

// The fourth white-space separated field of the last line of `df -Pk`: the
// available KiB; nothing when it is missing or no number.
std::optional<std::uint64_t> reported_kib(std::string_view df_output);
// The same, 0 when nothing is reported.
std::uint64_t available_kib(std::string_view df_output);

// Whether the reader has room for this many more bytes and a margin of 1 MiB.
bool has_room_for(std::uint64_t available_kib, std::uint64_t bytes);

}  // namespace shelvix::kobo::sync
