#pragma once
// One login to one SMB server and, once connected, one share on it.
//
// Made from an SmbLogin, given its client by connect(), then its share by
// connect_share_retrying(); only then is it read from or listed. One owner at
// a time; dropping it frees the client (after any call still running in the
// library has come back).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async.h"
#include "common/expected.h"
#include "smb/smb_types.h"

namespace shelvix::smb {

class SmbClient;

struct SmbConnection {
    explicit SmbConnection(const SmbLogin& login);

    std::string host;  // as configured, a ":port" included
    std::string user;
    std::string password;
    std::string domain;
    std::optional<std::string> connected_share;  // the share name as given to connect_share
    std::shared_ptr<SmbClient> client;           // absent until set_credentials or client()

    // A call was abandoned at a time limit: the connection can never be used
    // again, and is only to be dropped.
    bool dead() const;
};

// The three texts (empty when absent) and a new client; the share is no
// longer connected. Sends nothing.
void set_credentials(SmbConnection& connection, std::optional<std::string> user,
                     std::optional<std::string> password, std::optional<std::string> domain);

// The connection's client, made first when absent; the same one on every call.
SmbClient& client(SmbConnection& connection);

// set_credentials with the login's texts; it has no failure of its own today.
Expected<Done, SmbFailure> connect(SmbConnection& connection, std::string user, std::string password,
                                   std::string domain);

// Logs in and connects the share, or the failure text ("diagnostic:
// message"); on failure the connected share stays as it was. An empty host
// fails here without any network traffic.
Task<Expected<Done, std::string>> connect_share(SmbConnection& connection, std::string share);

// connect_share, once more after 0.8 s when the first failure was transient;
// the last failure, classified.
Task<Expected<Done, SmbFailure>> connect_share_retrying(SmbConnection& connection, std::string share);

// A new connection, logged in and connected to the share, that the pool does
// not know of until its user gives it back.
Task<Expected<SmbConnection, SmbFailure>> connect_fresh(SmbLogin login, std::string share);

// SMB clients not yet freed; a client whose call was abandoned at a time
// limit is freed only when that call comes back.
std::size_t live_smb_clients();

// The library's own limit on each request, in ms, the same for every request
// of a connection (it is fixed when the connection is made): on a read call
// as a whole, not on each wait for the network, so a long read is split into
// several calls. Long enough for a server that takes 8 s for its first
// answer (a NAS waking its disks) to be read; below the 10 s of a chunk, so
// a stalled server normally answers ETIMEDOUT before the chunk's limit has
// to abandon the call. A connection that stopped answering costs one such
// wait per request, and a close or the freeing of a client with a file open
// twice as long, all under the process-wide lock.
inline constexpr int kCallTimeoutMs = 9000;

// What a call on a dead client answers.
inline constexpr std::string_view kDeadClientText =
    "connection dropped: an earlier call on it was abandoned at a time limit";

// What read_file and list_dir answer on a connection without a share.
inline constexpr const char* kNotConnectedText = "not connected: connect_share first";

}  // namespace shelvix::smb
