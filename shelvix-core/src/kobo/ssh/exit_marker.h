#pragma once
// The end of a run's output: after the commands the shell echoes a marker,
// a colon and the last command's exit status. The marker carries a random
// part of its own for every run, so nothing the commands print (a file name
// on the reader, say) can end the output early or forge a status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shelvix::kobo::ssh {

// "KOBO_EXIT_<pid>_<n>_<random>": n counts the markers of this process from
// 0, the random part is 16 hexadecimal digits from the system's generator.
std::string next_exit_marker();

// The line appended to a run's commands: echo <marker>:$?
std::string marker_line(std::string_view marker);

struct MarkedEnd {
    std::string output;  // the text before the marker, line ends as LF, white space trimmed
    std::int32_t code = 0;
    bool operator==(const MarkedEnd&) const = default;
};

// The first occurrence of "<marker>:" followed by a signed 32-bit decimal
// number (digits and "-" are read, nothing else), in the text with CR LF and
// lone CR made LF; nothing until there is one.
std::optional<MarkedEnd> parse_exit_marker(std::string_view text, std::string_view marker);

// Line ends as LF and Unicode white space trimmed from both ends.
std::string normalised_output(std::string_view text);

}  // namespace shelvix::kobo::ssh
