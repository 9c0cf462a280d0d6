#pragma once
// The login of one run as root, in a fixed order within a budget of five
// attempts: the call's own password or key file, the identity files that the
// user's SSH client configuration names for the reader, the keys of the
// user's SSH agent, then the default keys. The first one the reader takes
// ends it.

#include <chrono>
#include <string>

#include "kobo/ssh/command_runner.h"

struct ssh_session_struct;

namespace shelvix::kobo::ssh {

inline constexpr unsigned kAttemptBudget = 5;

struct LoginOutcome {
    enum class Kind { Accepted, Refused, ConnectionLost, TimedOut } kind = Kind::Refused;
    std::string failure;  // for Refused: "SSH auth failed for <ip> (<reasons>) — check Settings → Kobo."
};

// Blocking, on the run's own thread. A reader that leaves one attempt
// unanswered for attempt_limit ends the login as timed out.
LoginOutcome log_in(ssh_session_struct* session, const std::string& ip, const SshAuth& auth,
                    std::chrono::seconds attempt_limit);

}  // namespace shelvix::kobo::ssh
