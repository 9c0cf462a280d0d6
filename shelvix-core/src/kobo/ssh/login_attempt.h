#pragma once
// One libssh login call driven to its answer by the login itself. Blocking,
// libssh waits out its whole time-out on a connection that has already
// failed; on a non-blocking session the call is made again (as libssh asks)
// until it is answered, the connection is seen to be gone, or the limit of
// one attempt passes.

#include <chrono>
#include <functional>

struct ssh_key_struct;
struct ssh_session_struct;

namespace shelvix::kobo::ssh {

enum class AttemptEnd { Accepted, Refused, ConnectionLost, TimedOut };

class LoginAttempts {
public:
    // Puts the session in non-blocking mode until dropped.
    LoginAttempts(ssh_session_struct* session, std::chrono::seconds limit);
    ~LoginAttempts();
    LoginAttempts(const LoginAttempts&) = delete;
    LoginAttempts& operator=(const LoginAttempts&) = delete;

    // `call` is one libssh userauth function with its arguments, the same
    // on every repetition.
    AttemptEnd run(const std::function<int()>& call) const;

    ssh_session_struct* session() const { return session_; }

private:
    ssh_session_struct* session_;
    std::chrono::seconds limit_;
};

// One key offered once, allowing only its own algorithms (libssh picks the RSA
// hash from what the server announced), for one unit of the budget; Refused
// without an attempt when the budget is spent. `call` is the libssh call that
// offers the key.
AttemptEnd offer_key(const LoginAttempts& attempts, unsigned& budget, ssh_key_struct* key,
                     const std::function<int()>& call);

}  // namespace shelvix::kobo::ssh
