/*
 * Brings a connection up in steps: login texts, then a client, then a share. connect_fresh runs
 * them all, and connect_share_retrying wraps the last with one delayed second try. The
 * connected_share field records how far a connection has come: it is set only after the server has
 * answered for the share, and cleared whenever the client is replaced.
 */
#include "smb/smb_connection.h"

#include <sys/stat.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <utility>

#include "smb/smb_context.h"
#include "smb/smb_error.h"
#include "smb/unc_path.h"

namespace shelvix::smb {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(800);

}  // namespace

// Copies the texts only; client and share stay unset, and nothing is sent.
SmbConnection::SmbConnection(const SmbLogin& login)
    : host(login.host), user(login.user), password(login.password), domain(login.domain) {}

// A connection without a client counts as alive, since no call on it can have been abandoned.
bool SmbConnection::dead() const { return client && client->dead(); }

void set_credentials(SmbConnection& connection, std::optional<std::string> user,
                     std::optional<std::string> password, std::optional<std::string> domain) {
    connection.user = std::move(user).value_or("");
    connection.password = std::move(password).value_or("");
    connection.domain = std::move(domain).value_or("");
    // Replaces any earlier client, which is released once its last shared owner lets go.
    connection.client = make_smb_client(connection.user, connection.password, connection.domain);
    // The new client has not logged in yet, so a share left over from the old one would let reads
    // pass connected_address too early.
    connection.connected_share.reset();
}

// The reference holds only until set_credentials replaces the client or the last owner drops it.
SmbClient& client(SmbConnection& connection) {
    if (!connection.client) {
        connection.client = make_smb_client(connection.user, connection.password, connection.domain);
    }
    return *connection.client;
}

Expected<Done, SmbFailure> connect(SmbConnection& connection, std::string user, std::string password,
                                   std::string domain) {
    // An empty text becomes an absent one, which set_credentials turns back into "", so both end
    // up the same.
    auto given = [](std::string text) { return text.empty() ? std::nullopt : std::optional(std::move(text)); };
    set_credentials(connection, given(std::move(user)), given(std::move(password)), given(std::move(domain)));
    return Done{};
}

Task<Expected<Done, std::string>> connect_share(SmbConnection& connection, std::string share) {
    // Both address steps come before the client is made, so a bad host or share name fails without
    // one.
    auto path = unc_path(connection.host, share, "");
    if (!path) co_return fail(std::move(path.error()));
    auto address = smb_address(*path);
    if (!address) co_return fail(std::move(address.error()));
    // Called for its effect: connection.client must be set before it is handed to client_call.
    client(connection);
    // libsmbclient has no tree connect of its own: the first call on a path
    // under the share logs in and connects it, and keeps both for later calls.
    auto call = client_call<Done>(connection.client, [address = std::move(*address)](SMBCCTX* ctx)
                                                         -> Expected<Done, std::string> {
        struct stat info {};
        errno = 0;
        // Only success matters; the details written to info are thrown away.
        if (smbc_getFunctionStat(ctx)(ctx, address.c_str(), &info) < 0) {
            return fail(errno_text(errno, "connect share"));
        }
        return Done{};
    });
    auto connected = co_await std::move(call);
    if (!connected) co_return fail(std::move(connected.error()));
    connection.connected_share = std::move(share);
    co_return Done{};
}

Task<Expected<Done, SmbFailure>> connect_share_retrying(SmbConnection& connection, std::string share) {
    // Passes a copy of the share name, as a second attempt may still need it.
    auto first = connect_share(connection, share);
    auto outcome = co_await std::move(first);
    if (outcome) co_return Done{};
    // A failure that is not transient returns at once, without the pause.
    if (!is_transient_error(outcome.error())) co_return fail(classify_error(outcome.error()));

    asio::steady_timer pause(co_await asio::this_coro::executor, kRetryPause);
    // Suspends this coroutine only; the thread is free for other work meanwhile.
    co_await pause.async_wait(asio::use_awaitable);
    auto second = connect_share(connection, std::move(share));
    // Overwrites the first outcome, so a second failure is the one reported.
    outcome = co_await std::move(second);
    if (outcome) co_return Done{};
    co_return fail(classify_error(outcome.error()));
}

Task<Expected<SmbConnection, SmbFailure>> connect_fresh(SmbLogin login, std::string share) {
    SmbConnection connection(login);
    auto credentials = connect(connection, login.user, login.password, login.domain);
    if (!credentials) co_return fail(std::move(credentials.error()));
    // Takes the connection by reference, which stays valid across the wait because the connection
    // lives in this coroutine's frame.
    auto joined = connect_share_retrying(connection, std::move(share));
    auto outcome = co_await std::move(joined);
    if (!outcome) co_return fail(std::move(outcome.error()));
    co_return std::move(connection);
}

}  // namespace shelvix::smb
