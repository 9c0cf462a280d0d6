/*
 * Pins down when two logins may share pooled connections: only when host, share, user, domain and
 * password all match byte for byte. Keys are built from a login and a share name, then checked for
 * field placement, for equality, and for use in an unordered set, which relies on equality and
 * hash agreeing. A compile-time check also keeps the key, which holds the password as plain text,
 * from being written to a stream.
 */
#include "smb/pool_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <unordered_set>
#include <vector>

namespace shelvix::smb {
namespace {

template <class T>
concept Printable = requires(std::ostream& out, const T& value) { out << value; };
// Adding a stream operator for PoolKey, or a conversion that makes one apply, stops the build
// here.
static_assert(!Printable<PoolKey>);

TEST(PoolKey, TakesEachTextFromItsPlace) {
    // The login lists the password before the domain. All five texts differ, so any mix-up fails a
    // check below.
    const PoolKey key = PoolKey::make(SmbLogin{"nas:1445", "user", "secret", "HOME"}, "books");
    EXPECT_EQ(key.host, "nas:1445");
    EXPECT_EQ(key.share, "books");
    EXPECT_EQ(key.user, "user");
    EXPECT_EQ(key.domain, "HOME");
    EXPECT_EQ(key.password, "secret");
}

// Every one of these must get connections of its own.
TEST(PoolKey, KeysDifferingInAnyTextAreDifferent) {
    const SmbLogin login{"nas", "user", "secret", "HOME"};
    const PoolKey base = PoolKey::make(login, "books");
    // Nothing is normalised: letter case, a trailing space and an explicit port each make another
    // key, even though 445 is the standard SMB port.
    const std::vector<PoolKey> others = {
        PoolKey::make({"NAS", "user", "secret", "HOME"}, "books"),
        PoolKey::make({"nas ", "user", "secret", "HOME"}, "books"),
        PoolKey::make({"nas:445", "user", "secret", "HOME"}, "books"),
        PoolKey::make(login, "Books"),
        PoolKey::make({"nas", "User", "secret", "HOME"}, "books"),
        PoolKey::make({"nas", "user", "secret", "home"}, "books"),
        PoolKey::make({"nas", "user", "Secret", "HOME"}, "books"),
        PoolKey::make({"nas", "user", "", "HOME"}, "books"),
        // The same bytes moved across a field boundary.
        PoolKey::make({"na", "user", "secret", "HOME"}, "sbooks"),
    };
    std::unordered_set<PoolKey> pool{base};
    for (const PoolKey& other : others) {
        EXPECT_FALSE(other == base);
        // The set keeps every earlier key, so a successful insert proves the keys differ from one
        // another and not just from base.
        EXPECT_TRUE(pool.insert(other).second);
    }
    EXPECT_FALSE(pool.insert(PoolKey::make(SmbLogin(login), "books")).second) << "an equal key is the same key";
}

TEST(PoolKey, EqualKeysHashAlikeAndShiftedBytesDoNot) {
    const std::hash<PoolKey> hash;
    const PoolKey key = PoolKey::make({"nas", "user", "secret", "HOME"}, "books");
    EXPECT_EQ(hash(key), hash(PoolKey::make({"nas", "user", "secret", "HOME"}, "books")));
    // Both keys join to "abc", so a hash over the plain concatenation would not tell them apart.
    EXPECT_NE(hash(PoolKey{"ab", "c", "", "", ""}), hash(PoolKey{"a", "bc", "", "", ""}));
    // The same two texts change places, which a combination that ignores position, such as a plain
    // XOR of the field hashes, would miss.
    EXPECT_NE(hash(PoolKey{"", "", "u", "", "p"}), hash(PoolKey{"", "", "p", "", "u"}));
}

}  // namespace
}  // namespace shelvix::smb
