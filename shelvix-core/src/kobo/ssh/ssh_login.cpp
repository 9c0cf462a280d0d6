/*
 * Tries one credential after another on an open SSH session until one is accepted, the budget is
 * spent or the connection fails. One LoginState passes through the steps and gathers what the
 * final message needs: the reasons, the keys offered and the paths already seen. A step returns
 * true for a login; after false, the caller must look at state.broken to tell a refusal from a
 * dead connection. Later steps run while neither has happened.
 */
#include "kobo/ssh/ssh_login.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "kobo/ssh/agent_login.h"
#include "kobo/ssh/client_config.h"
#include "kobo/ssh/key_file.h"
#include "kobo/ssh/login_attempt.h"

namespace shelvix::kobo::ssh {
namespace {

namespace fs = std::filesystem;

// Keeps a reference to the attempts, which therefore must outlive it; log_in holds both on its
// stack, in that order.
struct LoginState {
    explicit LoginState(const LoginAttempts& a) : attempts(a), session(a.session()) {}
    const LoginAttempts& attempts;
    ssh_session session;
    unsigned budget = kAttemptBudget;
    // Set when the connection went or stopped answering: the login ends,
    // since every later attempt would fail the same way.
    std::optional<AttemptEnd> broken;
    std::vector<std::string> reasons;
    std::vector<std::string> keys_tried;
    std::vector<fs::path> tried_paths;
};

// Files the end of one attempt: a lost or silent connection is remembered in broken, and a refusal
// leaves the state as it is.
bool accepted(LoginState& state, AttemptEnd end) {
    if (end == AttemptEnd::ConnectionLost || end == AttemptEnd::TimedOut) state.broken = end;
    return end == AttemptEnd::Accepted;
}

bool try_key_file(LoginState& state, const fs::path& path) {
    // Compared as text, so "/home/u/.ssh/../.ssh/id" and "/home/u/.ssh/id" are one file, while a
    // symbolic link to it is another.
    const fs::path normal = path.lexically_normal();
    if (std::find(state.tried_paths.begin(), state.tried_paths.end(), normal) != state.tried_paths.end()) {
        return false;
    }
    // Noted before loading, so that a file that cannot be loaded is not read again when a later
    // step names it. keys_tried takes just the files that loaded.
    state.tried_paths.push_back(normal);
    const PrivateKey key = load_private_key(path);
    if (!key) return false;
    state.keys_tried.push_back(path_display(path));
    if (state.broken) return false;
    const AttemptEnd end = offer_key(state.attempts, state.budget, key.get(),
                                     [&] { return ssh_userauth_publickey(state.session, nullptr, key.get()); });
    return accepted(state, end);
}

// Steps over a list of files: the budget running out is said once per step.
bool try_key_files(LoginState& state, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
        // try_key_file gives false for a refused key and for a broken connection alike, so broken
        // is asked before the next file.
        if (state.broken) return false;
        if (state.budget == 0) {
            state.reasons.emplace_back("stopped: attempt budget spent");
            return false;
        }
        if (try_key_file(state, path)) return true;
    }
    return false;
}

bool try_call_credential(LoginState& state, const SshAuth& auth) {
    if (const auto* password = std::get_if<Password>(&auth)) {
        // The budget is unsigned and not tested here: this step must stay the first one, while the
        // budget is still full.
        --state.budget;
        const AttemptEnd end =
            state.attempts.run([&] { return ssh_userauth_password(state.session, nullptr, password->text.c_str()); });
        if (accepted(state, end)) return true;
        if (!state.broken) state.reasons.emplace_back("password rejected");
        return false;
    }
    const fs::path& path = std::get<KeyFile>(auth).path;
    // Loaded once just to name the file as unreadable; try_key_file would load it again and return
    // false without a reason.
    if (!load_private_key(path)) {
        state.reasons.push_back(path_display(path) + " unreadable");
        return false;
    }
    return try_key_file(state, path);
}

bool try_agent(LoginState& state) {
    const AgentLogin agent = log_in_with_agent(state.attempts, state.budget);
    // Overwrites broken, which loses nothing because log_in calls this step while broken is empty.
    state.broken = agent.broken;
    if (agent.refused > 0) state.reasons.push_back("agent: " + std::to_string(agent.refused) + " refused");
    return agent.accepted;
}

std::vector<fs::path> config_identity_paths(const std::string& ip) {
    std::vector<fs::path> paths;
    if (const auto config = read_ssh_config()) {
        for (const std::string& entry : config_identity_files(*config, ip)) {
            // Entries that expand to an empty path are left out, and the order of the
            // configuration is kept.
            if (fs::path path = expand_tilde(entry); !path.empty()) paths.push_back(std::move(path));
        }
    }
    return paths;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

LoginOutcome log_in(ssh_session session, const std::string& ip, const SshAuth& auth,
                    std::chrono::seconds attempt_limit) {
    const LoginAttempts attempts(session, attempt_limit);
    LoginState state(attempts);
    const std::vector<fs::path> from_config = config_identity_paths(ip);

    bool in = try_call_credential(state, auth);
    if (!in && !state.broken) in = try_key_files(state, from_config);
    if (!in && !state.broken) in = try_agent(state);
    if (!in && !state.broken) in = try_key_files(state, default_key_files());
    if (in) return {LoginOutcome::Kind::Accepted, {}};
    // An empty broken equals neither value, so a plain refusal falls through to the message below.
    if (state.broken == AttemptEnd::ConnectionLost) return {LoginOutcome::Kind::ConnectionLost, {}};
    if (state.broken == AttemptEnd::TimedOut) return {LoginOutcome::Kind::TimedOut, {}};

    // The keys come after the reasons of the steps, as in "password rejected; agent: 2 refused;
    // keys tried: a, b".
    if (!state.keys_tried.empty()) state.reasons.push_back("keys tried: " + joined(state.keys_tried, ", "));
    const std::string summary = state.reasons.empty() ? "no credentials offered" : joined(state.reasons, "; ");
    return {LoginOutcome::Kind::Refused,
            "SSH auth failed for " + ip + " (" + summary + ") \u2014 check Settings \u2192 Kobo."};
}

}  // namespace shelvix::kobo::ssh
