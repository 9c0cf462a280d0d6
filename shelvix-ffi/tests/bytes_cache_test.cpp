/*
 * Checks the cache of loaded bytes against a clock the test moves by hand, so expiry is tested to
 * the tenth of a second without sleeping, and checks which fields of a library description make
 * two cache keys differ.
 */
#include "bytes_cache.h"

#include <gtest/gtest.h>

namespace shelvix::ffi {
namespace {

using namespace std::chrono_literals;

TEST(BytesCache, ServesAnEntryForUnder60SecondsFromItsLoad) {
    auto now = std::chrono::steady_clock::time_point{} + 1000s;
    // The clock reads now by reference, so every step below moves the cache's time too.
    BytesCache cache([&] { return now; });
    auto bytes = std::make_shared<const Bytes>(Bytes{1, 2, 3});
    cache.store("lib", bytes);

    now += 59900ms;  // 59 whole seconds: still served, and using it does not renew it
    EXPECT_EQ(*cache.lookup("lib"), bytes);
    now += 100ms;  // 60 s
    EXPECT_EQ(*cache.lookup("lib"), nullptr);
    EXPECT_EQ(*cache.lookup("other"), nullptr);

    cache.store("lib", bytes);  // a new load renews it
    // This is 90 s after the first store, so only the second one can still serve the entry.
    now += 30s;
    EXPECT_EQ(*cache.lookup("lib"), bytes);
}

TEST(BytesCache, KeyIgnoresFlagsAndKeyOrderButNotOtherFields) {
    const std::string base = cache_key(Json::parse(R"({"source":"smb","host":"nas","pass":"a"})"));
    for (const char* same : {R"({"host":"nas","pass":"a","source":"smb"})",
                             R"({"source":"smb","host":"nas","pass":"a","fresh":"1"})",
                             R"({"source":"smb","host":"nas","pass":"a","diag":"1","fresh":1})"}) {
        EXPECT_EQ(cache_key(Json::parse(same)), base) << same;
    }
    // A host in other letter case and an added empty field each count as another library.
    for (const char* other : {R"({"source":"smb","host":"nas","pass":"b"})",
                              R"({"source":"smb","host":"NAS","pass":"a"})",
                              R"({"source":"smb","host":"nas","pass":"a","share":""})"}) {
        EXPECT_NE(cache_key(Json::parse(other)), base) << other;
    }
}

}  // namespace
}  // namespace shelvix::ffi
