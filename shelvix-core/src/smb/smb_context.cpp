#include "smb/smb_context.h"

#include <string.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/ascii.h"
#include "common/utf8.h"
#include "smb/smb_connection.h"
#include "smb/smb_error.h"

namespace shelvix::smb {
namespace {

std::atomic<std::size_t> g_live_clients{0};

// Cut to the library's buffer, always NUL-terminated.
void copy_into(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const auto n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

struct ErrnoWords {
    int error;
    const char* name;
    const char* message;
};

// Each message carries the words smb_error.cpp looks for: "logon" (Auth),
// "no such" (NotFound), "sharing" (Sharing), and the transient phrases for
// time-outs and broken or refused connections.
constexpr ErrnoWords kErrnoWords[] = {
    {EACCES, "EACCES", "logon failure or access denied"},
    {EPERM, "EPERM", "logon failure or access denied"},
    {ENOENT, "ENOENT", "no such share, folder or file"},
    {ENOTDIR, "ENOTDIR", "no such folder: one on the way is a file"},
    {EBUSY, "EBUSY", "sharing violation: the file is in use by another client"},
    {ETIMEDOUT, "ETIMEDOUT", "the server did not answer: timed out"},
    {ECONNREFUSED, "ECONNREFUSED", "connection refused"},
    {ECONNRESET, "ECONNRESET", "connection reset by the server"},
    {ECONNABORTED, "ECONNABORTED", "connection reset: the server dropped it"},
    // What a pooled connection answers once the server has closed it.
    {ENETRESET, "ENETRESET", "connection reset: the server closed it"},
    {EPIPE, "EPIPE", "broken pipe"},
    {ENETDOWN, "ENETDOWN", "network is down"},
    {ENETUNREACH, "ENETUNREACH", "network is unreachable"},
    {EHOSTDOWN, "EHOSTDOWN", "host is down"},
    {EHOSTUNREACH, "EHOSTUNREACH", "host is unreachable"},
    {ENOMEM, "ENOMEM", "the SMB client ran out of memory"},
    {EINVAL, "EINVAL", "the SMB client refused the request as invalid"},
};

bool host_char(char c) {
    return ascii::is_alnum(c) || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '[' || c == ']';
}

void append_encoded(std::string& out, std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (ascii::is_alnum(c) || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
}

}  // namespace

std::mutex& smbc_lock() {
    static std::mutex lock;
    return lock;
}

std::size_t live_smb_clients() { return g_live_clients.load(); }

SmbClient::SmbClient(std::string user, std::string password, std::string domain)
    : user_(std::move(user)), password_(std::move(password)), domain_(utf8::trim(domain)) {
    ++g_live_clients;
}

SmbClient::~SmbClient() {
    if (ctx_) {
        std::lock_guard lock(smbc_lock());
        // 1: shut down its servers and any file still open, even when busy.
        smbc_free_context(ctx_, 1);
    }
    explicit_bzero(password_.data(), password_.size());
    --g_live_clients;
}

void SmbClient::auth(SMBCCTX* ctx, const char*, const char*, char* workgroup, int workgroup_len, char* user,
                     int user_len, char* password, int password_len) {
    // Called for every path call, under the lock, on the thread of that call.
    const auto* self = static_cast<const SmbClient*>(smbc_getOptionUserData(ctx));
    if (!self) return;
    copy_into(self->user_, user, user_len);
    copy_into(self->password_, password, password_len);
    if (!self->domain_.empty()) copy_into(self->domain_, workgroup, workgroup_len);
}

Expected<SMBCCTX*, std::string> SmbClient::context_locked() {
    if (ctx_) return ctx_;
    SMBCCTX* ctx = smbc_new_context();
    if (!ctx) return fail(errno_text(errno, "new context"));
    smbc_setDebug(ctx, 0);
    smbc_setOptionUserData(ctx, this);
    smbc_setFunctionAuthDataWithContext(ctx, &SmbClient::auth);
    // No silent fallback to a guest login when ours is refused, and no
    // Kerberos: it would look for tickets and a KDC we never configured.
    smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
    smbc_setOptionUseKerberos(ctx, 0);
    smbc_setOptionFallbackAfterKerberos(ctx, 0);
    smbc_setOptionUseCCache(ctx, 0);
    smbc_setTimeout(ctx, kCallTimeoutMs);
    if (!smbc_init_context(ctx)) {
        const int error = errno;
        smbc_free_context(ctx, 0);
        return fail(errno_text(error, "init context"));
    }
    ctx_ = ctx;
    return ctx_;
}

SmbClientPtr make_smb_client(std::string user, std::string password, std::string domain) {
    // The last owner may be a runtime worker, and freeing a context can wait
    // on a stalled server: it happens on a thread of its own.
    return SmbClientPtr(new SmbClient(std::move(user), std::move(password), std::move(domain)),
                        [](SmbClient* client) { std::thread([client] { delete client; }).detach(); });
}

std::string errno_text(int error, std::string_view operation) {
    for (const auto& words : kErrnoWords) {
        if (words.error == error) {
            return context_error({std::string(words.name) + " (" + std::string(operation) + ")", words.message});
        }
    }
    const char* name = error ? strerrorname_np(error) : nullptr;
    return context_error({std::string(name ? name : "errno " + std::to_string(error)) + " (" +
                              std::string(operation) + ")",
                          "the SMB client failed"});
}

Expected<std::string, std::string> smb_address(const UncPath& path) {
    for (const char c : path.server) {
        if (!host_char(c)) return fail(std::string("bad host: only a name or address and a port"));
    }
    std::string address = "smb://" + path.server + "/";
    append_encoded(address, path.share);
    address += '/';
    std::string_view rest = path.path;
    while (!rest.empty()) {
        const auto end = rest.find('\\');
        append_encoded(address, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        address += '/';
        rest.remove_prefix(end + 1);
    }
    return address;
}

Expected<std::string, std::string> connected_address(SmbConnection& connection, std::string_view path) {
    if (!connection.connected_share) return fail(std::string(kNotConnectedText));
    auto unc = unc_path(connection.host, *connection.connected_share, path);
    if (!unc) return fail(std::move(unc.error()));
    auto address = smb_address(*unc);
    if (!address) return fail(std::move(address.error()));
    client(connection);
    return address;
}

}  // namespace shelvix::smb
