#pragma once
// The agent's part of the reader login: the keys the user's SSH agent holds
// (SSH_AUTH_SOCK), each offered once, the agent
// making every signature. No key file is read here.

#include <optional>

#include "kobo/ssh/login_attempt.h"

namespace shelvix::kobo::ssh {

// Only the first identities the agent lists are offered.
inline constexpr unsigned kAgentIdentityCap = 4;

struct AgentLogin {
    bool accepted = false;
    // ConnectionLost or TimedOut when the reader's side ended the step.
    std::optional<AttemptEnd> broken;
    // Identities up to the cap that did not log in, including those the
    // budget left no attempt for.
    unsigned refused = 0;
};

// Takes one unit of the budget per attempt. No agent, an agent that does not
// answer in time and an unreadable identity list each end the step at once,
// with nothing refused.
AgentLogin log_in_with_agent(const LoginAttempts& attempts, unsigned& budget);

}  // namespace shelvix::kobo::ssh
