/*
 * Repeats a non-blocking libssh login call until it has a final answer, waiting on the socket
 * between calls. offer_key charges the budget and narrows the session's algorithms before
 * LoginAttempts::run makes the first call.
 */
#include "kobo/ssh/login_attempt.h"

#include <libssh/libssh.h>
#include <poll.h>

#include <algorithm>

#include "kobo/ssh/key_file.h"

namespace shelvix::kobo::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Caps each wait, so the call and the connection check are repeated even while the socket stays
// quiet.
constexpr int kPollSliceMs = 100;

bool connection_gone(ssh_session session) {
    return !ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

}  // namespace

LoginAttempts::LoginAttempts(ssh_session session, std::chrono::seconds limit) : session_(session), limit_(limit) {
    ssh_set_blocking(session_, 0);
}

LoginAttempts::~LoginAttempts() { ssh_set_blocking(session_, 1); }

AttemptEnd LoginAttempts::run(const std::function<int()>& call) const {
    const auto deadline = Clock::now() + limit_;
    for (;;) {
        const int answer = call();
        if (answer == SSH_AUTH_SUCCESS) return AttemptEnd::Accepted;
        // Tested before the answer is judged, since an error from a dead link would otherwise
        // count as a refused key.
        if (connection_gone(session_)) return AttemptEnd::ConnectionLost;
        // A partial success asks for a further method: not accepted. An
        // error on a live connection (the agent would not sign, say) is a
        // refusal too.
        if (answer != SSH_AUTH_AGAIN) return AttemptEnd::Refused;
        const auto now = Clock::now();
        // The limit is tested after the call, so even a limit of zero makes one call.
        if (now >= deadline) return AttemptEnd::TimedOut;
        const socket_t fd = ssh_get_fd(session_);
        if (fd == SSH_INVALID_SOCKET) return AttemptEnd::ConnectionLost;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // A socket is usually writable, so asking for POLLOUT with nothing left to send would make
        // poll return at once and the loop spin.
        const bool writing = (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
        pollfd entry{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 1, kPollSliceMs)));
    }
}

AttemptEnd offer_key(const LoginAttempts& attempts, unsigned& budget, ssh_key key,
                     const std::function<int()>& call) {
    if (budget == 0) return AttemptEnd::Refused;
    // The caller's own counter goes down before the outcome is known, so a lost or timed-out
    // attempt costs a unit too.
    --budget;
    allow_only_attempt_algorithms(attempts.session(), key);
    return attempts.run(call);
}

}  // namespace shelvix::kobo::ssh
