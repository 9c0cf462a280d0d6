// Folder listings of the test server's share: what the server reports of each
// entry, and the failures.

#include "smb/folder_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "smb/smb_error.h"
#include "smb_server_fixture.h"

namespace shelvix::smb::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t k2021 = 1609459200;  // 2021-01-01 00:00:00 UTC

// Sets access and modification time alike, in whole seconds. ASSERT_EQ needs a void function and
// leaves only this helper on failure, so the calling test carries on.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Login and folder are taken by value, so the coroutine owns them while it is suspended. Only a
// failed connect gets the "connect: " prefix; a listing failure passes through unchanged, which
// lets callers classify its text.
Task<Expected<std::vector<DirEntry>, std::string>> connect_and_list(SmbLogin login, std::string folder) {
    auto made = connected(login, "books");
    auto connection = co_await std::move(made);
    if (!connection) co_return fail("connect: " + connection.error().text);
    // The listing works on a connection held in this coroutine's frame, so it has to be awaited
    // here, before the frame and the connection go away.
    auto list = list_dir(**connection, std::move(folder));
    co_return co_await std::move(list);
}

// Sorts by byte value, so capitals come before small letters: "Zoë" precedes "notes.txt". Expected
// lists have to be written in that order.
std::vector<DirEntry> by_name(std::vector<DirEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// Only the received entries are sorted; the wanted ones must already be in name order. The size
// check is fatal because the loop indexes both vectors by the wanted count.
void expect_entries(const std::vector<DirEntry>& got, const std::vector<DirEntry>& want) {
    const auto sorted = by_name(got);
    ASSERT_EQ(sorted.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(sorted[i].name, want[i].name);
        EXPECT_EQ(sorted[i].is_dir, want[i].is_dir);
        // A folder's size is whatever the server reports, so the 0 written for folders in the
        // expected lists is never compared.
        if (!want[i].is_dir) {
            EXPECT_EQ(sorted[i].size, want[i].size);
        }
        EXPECT_EQ(sorted[i].mtime, want[i].mtime);
    }
}

TEST_F(SmbServerTest, ListsWhatTheServerReports) {
    const fs::path share = server().share_dir();
    ASSERT_TRUE(server().put_file("Some Author/Some Book (12)/cover.jpg", std::string(4321, 'c')));
    ASSERT_TRUE(server().put_file("Some Author/metadata.db", std::string(70000, 'm')));
    ASSERT_TRUE(server().put_file("Zoë/ünïcode name.txt", "x"));
    ASSERT_TRUE(server().put_file("notes.txt", "notes"));
    ASSERT_TRUE(fs::create_directory(share / "Empty"));
    // Times are set only after all files and folders exist, because creating an entry in a folder
    // updates that folder's own modification time.
    set_mtime(share / "Some Author/metadata.db", k2021);
    set_mtime(share / "Some Author/Some Book (12)", k2021 + 61);
    // Zero is a valid time, the epoch itself, and has to come back as 0.
    set_mtime(share / "notes.txt", 0);
    set_mtime(share / "Empty", k2021 - 1);
    const auto mtime = [](const fs::path& path) {
        struct stat info {};
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a lambda that
        // returns a value.
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return static_cast<std::int64_t>(info.st_mtim.tv_sec);
    };
    // Made later than the rest, its times are whatever the disk says.
    const std::int64_t some_author = mtime(share / "Some Author");
    const std::int64_t zoe = mtime(share / "Zoë");

    // An empty folder name lists the root of the share. The exact count of four also proves that
    // "." and ".." are not among the entries.
    auto root = executor().run(connect_and_list(login(), ""));
    ASSERT_TRUE(root) << root.error();
    expect_entries(*root, {{"Empty", 0, k2021 - 1, true},
                           {"Some Author", 0, some_author, true},
                           {"Zoë", 0, zoe, true},
                           {"notes.txt", 5, 0, false}});

    // Separators either way round, and at either end, name the same folder.
    for (const char* folder : {"Some Author", "/Some Author/", "\\Some Author\\"}) {
        SCOPED_TRACE(folder);
        auto listed = executor().run(connect_and_list(login(), folder));
        ASSERT_TRUE(listed) << listed.error();
        expect_entries(*listed, {{"Some Book (12)", 0, k2021 + 61, true}, {"metadata.db", 70000, k2021, false}});
    }
    auto unicode = executor().run(connect_and_list(login(), "Zoë"));
    ASSERT_TRUE(unicode) << unicode.error();
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(unicode->size(), 1U);
    EXPECT_EQ(unicode->front().name, "ünïcode name.txt");

    // A folder without entries is a success holding an empty list, distinct from the failure a
    // missing folder gives.
    auto empty = executor().run(connect_and_list(login(), "Empty"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST_F(SmbServerTest, ListingFailuresAreClassified) {
    ASSERT_TRUE(server().put_file("Some Author/metadata.db", "db"));
    struct Case {
        const char* folder;
        SmbFailureKind kind;
        const char* word;
    };
    // The third path exists but is a file, so it must not be reported as NotFound.
    const Case cases[] = {
        {"No Such Folder", SmbFailureKind::NotFound, "no such"},
        {"Some Author/Gone", SmbFailureKind::NotFound, "no such"},
        {"Some Author/metadata.db", SmbFailureKind::Unreachable, "not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto listed = executor().run(connect_and_list(login(), c.folder));
        ASSERT_FALSE(listed);
        // The kind is derived from the error text alone, so a change in the wording of listing
        // errors can change the classification.
        EXPECT_EQ(classify_error(listed.error()).kind, c.kind) << listed.error();
        EXPECT_NE(listed.error().find(c.word), std::string::npos) << listed.error();
    }

    // This bypasses connect_and_list to reach list_dir without a connection. The text is compared
    // exactly, as no prefix is added on this path.
    SmbConnection never_connected(login());
    auto listed = executor().run(list_dir(never_connected, ""));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), kNotConnectedText);
}

}  // namespace
}  // namespace shelvix::smb::testing
