#pragma once
// Shell commands on the e-reader: one SSH connection per run, to port 22 as
// root, the commands written to a shell followed by a line that echoes the
// run's exit marker and the last command's status, the output read up to
// that marker. A run never fails as a call: every failure is a CommandOutput
// with one of the runner's codes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "common/async.h"

namespace shelvix::kobo::ssh {

inline constexpr std::int32_t kRunnerFailed = -1;  // address, connect, channel, shell or write
inline constexpr std::int32_t kLoginFailed = 255;
inline constexpr std::int32_t kTimedOut = 124;    // the read deadline passed before the marker

struct CommandOutput {
    std::string output;
    std::int32_t code = 0;
    // The run ended at the host-key check: the reader presented another key
    // than the recorded one, or the record could not be read or written. The
    // output says which and names the record; callers pass it on whole.
    bool host_key_refused = false;
    // The reader printed more than the run keeps: the output ends with a
    // line that says how much was dropped.
    bool output_cut = false;
    bool operator==(const CommandOutput&) const = default;
};

// What a run keeps of the reader's output before the marker.
inline constexpr std::size_t kKeptOutputBytes = std::size_t{4} << 20;

// The credential of a run. Deliberately not printable: a password must never
// reach a log line or an error text.
struct Password {
    std::string text;
};
struct KeyFile {
    std::filesystem::path path;
};
using SshAuth = std::variant<Password, KeyFile>;

// The connect may take timeout_secs + 5 s; the writing of the commands and
// the output together timeout_secs + 10 s from the moment the writing
// begins. Of the output, the first kept_output_bytes are kept; the rest is
// counted and dropped (output_cut).
Task<CommandOutput> run_commands(SshAuth auth, std::string ip, std::vector<std::string> commands,
                                 std::uint64_t timeout_secs, std::size_t kept_output_bytes = kKeptOutputBytes);
Task<CommandOutput> run_command(SshAuth auth, std::string ip, std::string command, std::uint64_t timeout_secs);

}  // namespace shelvix::kobo::ssh
