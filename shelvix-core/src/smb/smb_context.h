#pragma once
// The libsmbclient side of a connection: one client context, its login, and
// the one way to call into it. Only the SMB code includes this.
//
// libsmbclient is not safe on two threads at once, even with two contexts
// (it corrupts its talloc state), so every call into it, context creation
// and freeing included, holds one process-wide lock. The calls block, so they
// run off the runtime, on the call thread (call_thread.h), and a caller's time
// limit can still fire while one is stuck; the context then lives on until
// that call returns.

#include <libsmbclient.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/async.h"
#include "common/expected.h"
#include "smb/call_thread.h"
#include "smb/smb_connection.h"
#include "smb/smb_errno.h"
#include "smb/unc_path.h"

namespace shelvix::smb {

// Held around every libsmbclient call in the process.
std::mutex& smbc_lock();

class SmbClient {
public:
    SmbClient(std::string user, std::string password, std::string domain);
    // Frees the context under the lock; the owning shared_ptr's deleter runs
    // this on a thread of its own, since freeing talks to the server.
    ~SmbClient();
    SmbClient(const SmbClient&) = delete;
    SmbClient& operator=(const SmbClient&) = delete;

    // The context, made on first use; only with smbc_lock() held.
    Expected<SMBCCTX*, std::string> context_locked();

    // A call of this client was abandoned at a time limit: the library may
    // still be inside it, so nothing else may use the context.
    void mark_dead() { dead_.store(true); }
    bool dead() const { return dead_.load(); }

private:
    static void auth(SMBCCTX* ctx, const char* server, const char* share, char* workgroup, int workgroup_len,
                     char* user, int user_len, char* password, int password_len);

    std::string user_;
    std::string password_;
    std::string domain_;  // already trimmed; empty leaves the library's workgroup
    SMBCCTX* ctx_ = nullptr;
    std::atomic<bool> dead_{false};
};

using SmbClientPtr = std::shared_ptr<SmbClient>;

SmbClientPtr make_smb_client(std::string user, std::string password, std::string domain);

// The smb:// address of a share path, each name percent-encoded; a failure
// when the host holds more than a name or address and a port (an "@" would
// make what comes before it a login).
Expected<std::string, std::string> smb_address(const UncPath& path);

// The address of a path inside the connection's connected share, with the
// connection's client made ready; the "not connected" text before connect_share.
Expected<std::string, std::string> connected_address(SmbConnection& connection, std::string_view path);

namespace detail {

// Marks the client dead when the call it watches never came back to its
// coroutine (a time limit cancelled it, or the coroutine was dropped).
class CallWatch {
public:
    explicit CallWatch(SmbClientPtr client) : client_(std::move(client)) {}
    ~CallWatch() {
        if (!returned_) client_->mark_dead();
    }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    void returned() { returned_ = true; }

private:
    SmbClientPtr client_;
    bool returned_ = false;
};

}  // namespace detail

// work(SMBCCTX*) -> Expected<T, std::string>, run under the lock on the call
// thread. The work must own what it touches: it may outlive the caller.
template <class T, class F>
Task<Expected<T, std::string>> client_call(SmbClientPtr client, F work) {
    // At once, not behind the lock that the abandoned call may still hold.
    if (client->dead()) co_return fail(std::string(kDeadClientText));
    detail::CallWatch watch(client);
    auto locked = [client, work = std::move(work)]() mutable -> Expected<T, std::string> {
        std::lock_guard lock(smbc_lock());
        if (client->dead()) return fail(std::string(kDeadClientText));
        auto ctx = client->context_locked();
        if (!ctx) return fail(std::move(ctx.error()));
        return work(*ctx);
    };
    auto call = shelvix::detail::run_launched(CallThread{}, std::move(locked));
    auto result = co_await std::move(call);
    watch.returned();
    co_return result;
}

}  // namespace shelvix::smb
