#pragma once
// Shell commands on the e-reader: one SSH connection per run, to port 22 as
// root, the commands written to a shell followed by a line that echoes the
// run's exit marker and the last command's status, the output read up to
// that marker. A run never fails as a call: every failure is a CommandOutput
// with one of the runner's codes.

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
    bool operator==(const CommandOutput&) const = default;
};

// The credential of a run. Deliberately not printable: a password must never
// reach a log line or an error text.
struct Password {
    std::string text;
};
struct KeyFile {
    std::filesystem::path path;
};
using SshAuth = std::variant<Password, KeyFile>;

// The connect may take timeout_secs + 5 s, the output timeout_secs + 10 s
// from the moment the commands are written.
Task<CommandOutput> run_commands(SshAuth auth, std::string ip, std::vector<std::string> commands,
                                 std::uint64_t timeout_secs);
Task<CommandOutput> run_command(SshAuth auth, std::string ip, std::string command, std::uint64_t timeout_secs);

}  // namespace shelvix::kobo::ssh
