#pragma once
// A private Samba server on 127.0.0.1 for the tests: its own folder with every
// state folder, one read-only share "books" and one user "reader", whose
// account comes from nss_wrapper so /etc/passwd stays untouched. Plain C++
// with no test framework, so any test program can use it.
//
// Ports are shared with everything on the machine and smbd binds with
// SO_REUSEPORT, so a second smbd on a port binds silently and takes half the
// connections: a port is used only when nothing listens there, it is reserved
// against our other servers, and the server counts as started only once its
// smbd is the one listener on it.
//
// Stopped by pid, never by name: the smbd process group, then samba-dcerpcd
// and its workers, which smbd starts in a group of their own. Start it from a
// thread that outlives it: smbd is also stopped when that thread ends.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace shelvix::testing {

class SmbTestServer {
public:
    // Above Linux's usual ephemeral range (32768-60999), so a client
    // connection of another test rarely holds the port smbd is about to bind.
    static constexpr int kFirstPort = 61455;

    // Starts smbd on the first free port from first_port up, with the user
    // "reader" having this password, and waits until it accepts connections.
    explicit SmbTestServer(std::string password, int first_port = kFirstPort);
    ~SmbTestServer();
    SmbTestServer(const SmbTestServer&) = delete;
    SmbTestServer& operator=(const SmbTestServer&) = delete;

    // Empty while all went well, else what went wrong first.
    const std::string& failure() const { return failure_; }
    bool ok() const { return failure_.empty(); }

    int port() const { return port_; }
    // "127.0.0.1:PORT": always the address, never a name (a name sends the
    // client to DNS and NetBIOS broadcasts, off the loopback).
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    static std::string share() { return "books"; }
    static std::string user() { return "reader"; }
    const std::string& password() const { return password_; }

    // The share's folder on disk; smbd reads it as the user's uid, so what is
    // put there must be readable by all (put_file sees to that).
    std::filesystem::path share_dir() const { return root_ / "books"; }
    // Writes a file (and its folders) into the share, readable by all.
    bool put_file(const std::filesystem::path& relative, const std::string& bytes);

    // HOME for a client: libsmbclient reads HOME/.smb/smb.conf (kerberos and
    // NetBIOS off, names by host only), smbclient takes it with -s.
    std::filesystem::path client_home() const { return root_ / "home"; }
    std::filesystem::path client_conf() const { return client_home() / ".smb" / "smb.conf"; }

    // The server's own smb.conf (for smbstatus -s) and its logs.
    const std::filesystem::path& server_conf() const { return server_conf_; }
    std::filesystem::path log_dir() const { return root_ / "log"; }
    pid_t smbd_pid() const { return smbd_pid_; }

    // Live processes of this server (smbd, its children, samba-dcerpcd,
    // rpcd_*), known by this server's smb.conf on their command line; still
    // answers after stop().
    std::vector<pid_t> processes() const;

    // SIGTERM (and SIGCONT, for a stopped child) to every process of the
    // server, SIGKILL to what is left after a while, then the folder is
    // removed. True when all went by SIGTERM. Also done when dropped.
    bool stop();

private:
    bool make_folder();
    bool start_on(int port);
    bool wait_until_listening();
    void stop_processes();
    void note_failure(const std::string& what);

    std::string password_;
    std::filesystem::path root_;
    std::filesystem::path server_conf_;  // kept after the folder is gone, to find leftovers
    int port_ = 0;
    int port_claim_ = -1;  // the reservation of port_ among this machine's test servers
    pid_t smbd_pid_ = -1;
    bool forced_ = false;
    std::string failure_;
};

// Whether nothing listens on 127.0.0.1:port (or on any address at that port)
// and it could be bound now.
bool tcp_port_free(int port);

// The inodes of the TCP sockets that listen on port, on any address.
std::vector<unsigned long> tcp_listeners(int port);

}  // namespace shelvix::testing
