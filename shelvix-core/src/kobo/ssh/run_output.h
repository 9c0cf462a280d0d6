#pragma once
// What a run keeps of the reader's output: the bytes before the exit
// marker, at most a given number of them, and the texts that each end of a
// run gives. A reader that prints without end costs a bounded amount of
// memory, and time in proportion to what it prints.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kobo/ssh/command_runner.h"
#include "kobo/ssh/exit_marker.h"

namespace shelvix::kobo::ssh {

class RunOutput {
public:
    RunOutput(std::string_view marker, std::size_t kept_bytes);

    // The next bytes of the shell's standard output, exactly as they came
    // (NUL bytes too). The bytes beyond the kept ones are only counted and
    // searched for the marker.
    void add(std::string_view bytes);

    // The status that the marker line carries, once it has come.
    std::optional<std::int32_t> marked_code() const;

    // The ends of a run. The kept bytes are decoded as UTF-8 once, so a
    // character split between two messages stays one; past the kept bytes
    // the text ends with a line saying how many more were not kept.
    CommandOutput at_marker() const;                      // line ends as LF, trimmed
    CommandOutput at_shell_end(std::int32_t code) const;  // the same, with the shell's status
    CommandOutput at_deadline() const;                    // trimmed, then "(timed out)"

private:
    struct Kept {
        std::string text;
        std::string cut_note;  // "\n(output cut: ...)" or empty
    };
    Kept kept() const;

    MarkerScan scan_;
    std::size_t limit_;
    std::string kept_;
    std::uint64_t output_bytes_ = 0;  // received before the marker, kept or not
};

}  // namespace shelvix::kobo::ssh
