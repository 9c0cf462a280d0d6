#pragma once
// The key under which idle SMB connections wait in the connection pool.

#include <cstddef>
#include <string>
#include <string_view>

#include "smb/smb_types.h"

namespace shelvix::smb {

// Equal only when all five texts are equal byte for byte: a changed password
// (or user, domain, host, share) never reuses a connection logged in with the
// old one. Not printable, like the login it is made from.
struct PoolKey {
    std::string host;
    std::string share;
    std::string user;
    std::string domain;
    std::string password;
    bool operator==(const PoolKey&) const = default;

    static PoolKey make(const SmbLogin& login, std::string_view share);
};

}  // namespace shelvix::smb

template <>
struct std::hash<shelvix::smb::PoolKey> {
    std::size_t operator()(const shelvix::smb::PoolKey& key) const noexcept;
};
