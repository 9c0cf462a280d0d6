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
        EXPECT_EQ(refused.error(), "the Kobo's host key has changed: 192.168.1.20 presented an " + changed.type +
                                       " key that differs from the ssh-ed25519 key recorded at the first "
                                       "connection. If the reader was reset, remove the entry \"192.168.1.20\" "
                                       "from " + host_key_record_path().string() + ", then try again.");
    }
    EXPECT_EQ(read_text(host_key_record_path()), recorded) << "a refusal changes nothing";

    // A name is no address: it stands for itself. Another reader at a known
    // address is refused.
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

TEST_F(HostKeyRecordTest, EntriesAreKeptByAddressNotBySpelling) {
    // A first contact under one spelling is the entry of every other.
    ASSERT_TRUE(check_host_key("[::FFFF:192.168.1.20]", kReader).value().first_contact);
    ASSERT_TRUE(check_host_key("[2001:0DB8:0::1]", kOther).value().first_contact);
    const std::string record = read_text(host_key_record_path());
    EXPECT_NE(record.find("\"192.168.1.20\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"[2001:db8::1]\""), std::string::npos) << record;
    EXPECT_FALSE(check_host_key("192.168.1.20", kReader).value().first_contact);
    EXPECT_FALSE(check_host_key("[2001:db8::1]", kOther).value().first_contact);
    const auto mapped = check_host_key("[::ffff:192.168.1.20]", kOther);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().rfind("the Kobo's host key has changed: 192.168.1.20 presented ", 0), 0u)
        << mapped.error();
    EXPECT_EQ(read_text(host_key_record_path()), record);

    // Entries written under other spellings count too; the one to remove is
    // named as the file has it. Two spellings with different keys trust
    // neither key, and no other entry is lost when one is added.
    std::ofstream(host_key_record_path(), std::ios::trunc)
        << R"({"readers":{"[::ffff:10.0.0.5]":{"type":"ssh-ed25519","key":")" << kReader.data
        << R"("},"[0:0::ffff:a00:6]":{"type":"ssh-ed25519","key":")" << kReader.data
        << R"("},"10.0.0.6":{"type":"ssh-ed25519","key":")" << kOther.data << R"("}}})";
    EXPECT_FALSE(check_host_key("10.0.0.5", kReader).value().first_contact);
    const auto changed = check_host_key("10.0.0.5", kOther);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().find("remove the entry \"[::ffff:10.0.0.5]\" from "), std::string::npos)
        << changed.error();
    for (const HostKey& key : {kReader, kOther}) {
        const auto clash = check_host_key("[::ffff:10.0.0.6]", key);
        ASSERT_FALSE(clash);
        EXPECT_EQ(clash.error().rfind("host key record corrupt: " + host_key_record_path().string(), 0), 0u)
            << clash.error();
    }
    ASSERT_TRUE(check_host_key("10.0.0.7", kOther).value().first_contact);
    const std::string grown = read_text(host_key_record_path());
    for (const char* entry : {"\"[::ffff:10.0.0.5]\"", "\"[0:0::ffff:a00:6]\"", "\"10.0.0.6\"", "\"10.0.0.7\""}) {
        EXPECT_NE(grown.find(entry), std::string::npos) << entry << " in " << grown;
    }
    EXPECT_FALSE(check_host_key("10.0.0.6", kOther)) << "still two keys for 10.0.0.6";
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
