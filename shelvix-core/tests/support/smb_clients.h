#pragma once
// The end of a test that used SMB: idle pooled connections are dropped and
// clients are freed on threads of their own, so this waits until none is
// left. No client may outlive its server, the test's HOME or the process
// (whose exit would find it half freed).

#include <chrono>
#include <thread>

#include "smb/connection_pool.h"
#include "smb/smb_connection.h"

namespace shelvix::testing {

inline bool wait_until_smb_clients_freed() {
    smb::pool().drop_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (smb::live_smb_clients() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return smb::live_smb_clients() == 0;
}

}  // namespace shelvix::testing
