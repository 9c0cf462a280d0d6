#pragma once
// The end of a run's output: after the commands the shell echoes a marker,
// a colon and the last command's exit status. The marker carries a random
// part of its own for every run, so nothing the commands print (a file name
// on the reader, say) can end the output early or forge a status.

#include <cstddef>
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

// The end of a run's output found in its bytes as they arrive, each byte
// looked at once: what parse_exit_marker finds in the whole text, except
// that a status counts only once a byte that cannot be part of it follows
// (the line feed of the marker line), since its last digits may still be on
// their way.
class MarkerScan {
public:
    // The marker holds no ":" and begins with a letter, as next_exit_marker's do.
    explicit MarkerScan(std::string_view marker);

    struct Found {
        std::uint64_t offset = 0;  // where the marker begins, counted from the first byte fed
        std::int32_t code = 0;
        bool operator==(const Found&) const = default;
    };

    // The next bytes of the output; nothing more is looked at once found.
    void feed(std::string_view bytes);
    const std::optional<Found>& found() const { return found_; }

private:
    void step_status(char c);
    bool status_complete() const;

    std::string needle_;     // the marker and ":"
    std::uint64_t fed_ = 0;  // the bytes fed before the current piece
    // The last bytes before the current piece that may begin a needle
    // that ends in it; empty while a status is being read.
    std::string carry_;
    // A needle seen, and the status characters after it so far.
    std::optional<std::uint64_t> candidate_;
    std::size_t status_length_ = 0;
    bool negative_ = false;
    bool digits_ = false;
    bool malformed_ = false;
    std::int64_t magnitude_ = 0;
    std::optional<Found> found_;
};

}  // namespace shelvix::kobo::ssh
