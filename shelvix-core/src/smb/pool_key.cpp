#include "smb/pool_key.h"

#include <functional>

namespace shelvix::smb {

PoolKey PoolKey::make(const SmbLogin& login, std::string_view share) {
    return PoolKey{login.host, std::string(share), login.user, login.domain, login.password};
}

}  // namespace shelvix::smb

std::size_t std::hash<shelvix::smb::PoolKey>::operator()(const shelvix::smb::PoolKey& key) const noexcept {
    // Each text hashed on its own, so that moving bytes from one field to the
    // next ("ab"+"c" against "a"+"bc") changes the hash.
    std::size_t seed = 0;
    for (const std::string* text : {&key.host, &key.share, &key.user, &key.domain, &key.password}) {
        seed ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
