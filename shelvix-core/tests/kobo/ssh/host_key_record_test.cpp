#include "kobo/ssh/host_key_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "data_home.h"
#include "scoped_env.h"

namespace shelvix::kobo::ssh {
namespace {

namespace fs = std::filesystem;

const HostKey kReader{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIFirstReaderKeyxxxxxxxxxxxxxxxxxxxxxxxxx"};
const HostKey kOther{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIOtherReaderKeyxxxxxxxxxxxxxxxxxxxxxxxxx"};
const HostKey kReaderAsRsa{"rsa-sha2-512", kReader.data};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HostKeyRecordTest : public shelvix::testing::DataHomeTest {};

TEST_F(HostKeyRecordTest, TheFirstKeyOfAnAddressIsPinnedAndEveryOtherRefused) {
    const auto first = check_host_key("192.168.1.20", kReader);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->first_contact);
    const std::string recorded = read_text(host_key_record_path());
    struct stat info {};
    ASSERT_EQ(::stat(host_key_record_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "owner-only";

    const auto again = check_host_key("192.168.1.20", kReader);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->first_contact);

    for (const HostKey& changed : {kOther, kReaderAsRsa}) {
        const auto refused = check_host_key("192.168.1.20", changed);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().rfind("host key of 192.168.1.20 has changed: ", 0), 0u) << refused.error();
        EXPECT_NE(refused.error().find(host_key_record_path().string()), std::string::npos);
    }
    EXPECT_EQ(read_text(host_key_record_path()), recorded) << "a refusal changes nothing";

    // Addresses are told apart by their text: the same reader by another
    // text is a first contact, and another reader at a known address is refused.
    ASSERT_TRUE(check_host_key("192.168.1.21", kOther));
    EXPECT_TRUE(check_host_key("kobo.local", kReader).value().first_contact);
    EXPECT_FALSE(check_host_key("192.168.1.21", kReader));
    EXPECT_TRUE(check_host_key("192.168.1.20", kReader));
}

TEST_F(HostKeyRecordTest, ARecordThatCannotBeReadOrUnderstoodTrustsNoReader) {
    fs::create_directories(data_dir());
    const char* corrupt[] = {"", "not json", "[]", R"({"readers":[]})", R"({"other":{}})",
                             R"({"readers":{"192.168.1.20":{"type":"ssh-ed25519"}}})",
                             R"({"readers":{"192.168.1.20":{"type":"ssh-ed25519","key":7}}})"};
    for (const char* text : corrupt) {
        std::ofstream(host_key_record_path(), std::ios::binary | std::ios::trunc) << text;
        const auto checked = check_host_key("192.168.1.99", kReader);
        ASSERT_FALSE(checked) << text;
        EXPECT_EQ(checked.error().rfind("host key record corrupt: ", 0), 0u) << checked.error();
        EXPECT_EQ(read_text(host_key_record_path()), text) << "a corrupt record is never replaced";
    }

    fs::remove(host_key_record_path());
    fs::create_directory(host_key_record_path());
    const auto unreadable = check_host_key("192.168.1.99", kReader);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().rfind("host key record unreadable: ", 0), 0u) << unreadable.error();
}

// No data folder can be made under /proc: nothing can be written down.
TEST(HostKeyRecord, AFirstKeyThatCannotBeWrittenIsRefusedYetStaysPinned) {
    shelvix::testing::ScopedEnv nowhere("XDG_DATA_HOME", std::string("/proc/self/no-such-folder"));
    const auto first = check_host_key("10.0.0.7", kReader);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().rfind("cannot record the host key of 10.0.0.7 in ", 0), 0u) << first.error();

    EXPECT_FALSE(check_host_key("10.0.0.7", kOther)) << "another key than the one seen is never taken";
    EXPECT_TRUE(check_host_key("10.0.0.7", kReader)) << "the key seen stays the reader's";
}

TEST_F(HostKeyRecordTest, FirstContactsAtTheSameTimeLoseNoEntry) {
    constexpr int kReaders = 24;
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([i] {
            const HostKey key{"ssh-ed25519", "key-of-reader-" + std::to_string(i)};
            EXPECT_TRUE(check_host_key("10.1.0." + std::to_string(i), key));
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kReaders; ++i) {
        const auto checked =
            check_host_key("10.1.0." + std::to_string(i), HostKey{"ssh-ed25519", "key-of-reader-" + std::to_string(i)});
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_FALSE(checked->first_contact) << i;
    }
}

}  // namespace
}  // namespace shelvix::kobo::ssh
