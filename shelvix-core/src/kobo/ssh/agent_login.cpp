/*
 * Offers the keys of the user's SSH agent to the reader one at a time. The identities are read and
 * decoded over the direct connection first, because that connection is then moved into a relay
 * that libssh talks to as if it were the agent. Before each attempt the relay is told which single
 * key to show, so one attempt tests one key. The relay lives until the function returns and so
 * covers every attempt.
 */
#include "kobo/ssh/agent_login.h"

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kobo/ssh/agent_client.h"
#include "kobo/ssh/agent_message.h"
#include "kobo/ssh/agent_relay.h"

namespace shelvix::kobo::ssh {
namespace {

// A local agent answers these in milliseconds.
constexpr auto kOpenLimit = std::chrono::milliseconds(5000);
constexpr auto kListLimit = std::chrono::milliseconds(5000);

// The blob is what the relay shows to libssh, and the key is the same identity in the form
// offer_key takes.
struct Identity {
    std::string blob;
    std::shared_ptr<ssh_key_struct> key;
};

std::shared_ptr<ssh_key_struct> decode_public_key(const std::string& blob) {
    // The blob begins with the name of its key type; libssh's public way in
    // is base64 with that type.
    agent::MessageReader reader(blob);
    const auto type_name = reader.string();
    if (!type_name) return nullptr;
    const enum ssh_keytypes_e type = ssh_key_type_from_name(std::string(*type_name).c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) return nullptr;
    // Base64 takes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL: a blob of
    // 51 bytes needs 68 + 1.
    std::string base64(4 * ((blob.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), reinterpret_cast<const unsigned char*>(blob.data()),
                    static_cast<int>(blob.size()));
    ssh_key key = nullptr;
    // Certificates carry this suffix in their type name and have an import function of their own.
    const bool certificate = type_name->find("-cert-v01@openssh.com") != std::string_view::npos;
    const int rc = certificate ? ssh_pki_import_cert_base64(base64.c_str(), type, &key)
                               : ssh_pki_import_pubkey_base64(base64.c_str(), type, &key);
    if (rc != SSH_OK || !key) return nullptr;
    return std::shared_ptr<ssh_key_struct>(key, ssh_key_free);
}

// Every identity decoded, or nothing when one cannot be.
std::optional<std::vector<Identity>> decoded(const std::vector<std::string>& blobs) {
    std::vector<Identity> identities;
    for (const std::string& blob : blobs) {
        auto key = decode_public_key(blob);
        if (!key) return std::nullopt;
        identities.push_back({blob, std::move(key)});
    }
    return identities;
}

}  // namespace

AgentLogin log_in_with_agent(const LoginAttempts& attempts, unsigned& budget) {
    ssh_session session = attempts.session();
    if (budget == 0) return {};
    const char* socket_path = std::getenv("SSH_AUTH_SOCK");
    if (!socket_path || !*socket_path) return {};
    auto agent = AgentConnection::open(socket_path, kOpenLimit);
    if (!agent) return {};
    const auto blobs = agent->identities(kListLimit);
    if (!blobs) return {};
    const auto identities = decoded(*blobs);
    if (!identities || identities->empty()) return {};

    const auto relay = AgentRelay::start(std::move(*agent));
    if (!relay) return {};
    // The relay gives up ownership here, so until libssh accepts the descriptor it has to be
    // closed by hand.
    const int client_end = relay->take_client_end();
    // From here libssh owns that end and closes it with the session.
    if (ssh_set_agent_socket(session, client_end) != SSH_OK) {
        ::close(client_end);
        return {};
    }

    AgentLogin result;
    for (std::size_t i = 0; i < identities->size() && i < kAgentIdentityCap; ++i) {
        const Identity& identity = (*identities)[i];
        // This must come before the attempt: libssh asks for the identity list during
        // ssh_userauth_agent, and the relay answers with the key shown at that moment.
        relay->show(identity.blob);
        const AttemptEnd end = offer_key(attempts, budget, identity.key.get(),
                                         [&] { return ssh_userauth_agent(session, nullptr); });
        if (end == AttemptEnd::Accepted) {
            result.accepted = true;
            return result;
        }
        // Any end other than a refusal stops the loop, and the refusals counted so far are kept in
        // the result.
        if (end != AttemptEnd::Refused) {
            result.broken = end;
            return result;
        }
        ++result.refused;
    }
    return result;
}

}  // namespace shelvix::kobo::ssh
