/*
 * Checks the text of the shell commands a copy sends to the reader, without running them. The
 * names of the part, its source note, its lock and its folder all derive from one target path.
 * Paths and tokens here hold apostrophes and shell syntax, so that a missed quoting step shows in
 * the text. A chunk becomes an opening command, entries of base64 lines and the delimiter that
 * closes the here-document.
 */
#include "kobo/sync/copy_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace shelvix::kobo::sync {
namespace {

const ReaderFiles kFiles = ReaderFiles::for_target("/mnt/onboard/O'Brien, Flann/Third Policeman, The - Flann O'Brien.kepub.epub");
// An apostrophe cannot stand inside single quotes, so quoting closes them, adds an escaped one and
// opens them again.
const std::string kPart = "'/mnt/onboard/O'\\''Brien, Flann/Third Policeman, The - Flann O'\\''Brien.kepub.epub.part'";

const LockKey kKey{"0123456789abcdef0123456789abcdef machine-1 42", 300};

TEST(ReaderFiles, NamesThePartItsSourceNoteItsLockAndTheFolder) {
    EXPECT_EQ(kFiles.part, kFiles.target + ".part");
    EXPECT_EQ(kFiles.source, kFiles.target + ".part.source");
    EXPECT_EQ(kFiles.lock, kFiles.target + ".part.lock");
    EXPECT_EQ(kFiles.folder(), "/mnt/onboard/O'Brien, Flann");
    EXPECT_EQ(ReaderFiles::for_target("book.epub").folder(), "");
}

TEST(ChunkCommands, OneHereDocumentOfDataEntriesGuardedByTheLock) {
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> entry_sizes;
    };
    // A full entry holds 852 lines of 57 bytes: 48564 bytes make 852 * 77 = 65604 characters with
    // the line feeds. After 21 such entries 1 MiB has 28732 bytes left, which take 504 * 77 + 9 =
    // 38817.
    std::vector<std::size_t> full(21, 65604);
    full.push_back(38817);
    const Case cases[] = {{1048576, full}, {1, {5}}, {57, {77}}, {48564, {65604}}, {48565, {65604, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::vector<std::uint8_t> chunk(c.bytes, 0x5a);
        const auto commands = chunk_commands(kFiles, kKey, 3145728, chunk);
        ASSERT_EQ(commands.size(), c.entry_sizes.size() + 2);
        // The here-document hangs off the whole group, whichever branch runs.
        EXPECT_TRUE(commands.front().starts_with("{ if [ \"$(cat "));
        EXPECT_TRUE(commands.front().ends_with("; fi; } <<'KOBO_CHUNK_DONE'")) << commands.front();
        EXPECT_NE(commands.front().find("base64 -d >> " + kPart + ";"), std::string::npos);
        // The size check covers the whole part: the 3145728 bytes confirmed before plus this
        // chunk's.
        EXPECT_NE(commands.front().find("-ne " + std::to_string(3145728 + c.bytes) + " ]"), std::string::npos);
        for (std::size_t i = 0; i < c.entry_sizes.size(); ++i) {
            const std::string& entry = commands[i + 1];
            EXPECT_EQ(entry.size(), c.entry_sizes[i]) << i;
            EXPECT_TRUE(entry.ends_with('\n'));
            // A line equal to the delimiter would end the here-document early and leave the rest
            // to run as commands. Base64 has no underscore, so its data cannot form one.
            EXPECT_EQ(entry.find("KOBO_CHUNK_DONE"), std::string::npos);
        }
        EXPECT_EQ(commands.back(), "KOBO_CHUNK_DONE");
    }
}

// Every path and every value from elsewhere stands as one quoted word,
// never as an echo argument.
TEST(CopyCommands, QuoteEveryPathAndValueAndEchoNone) {
    const LockKey hostile{"tok'en $(id)", 300};
    const std::string commands[] = {room_command(kFiles),
                                    presence_command(kFiles),
                                    probe_command(kFiles),
                                    lock_command(kFiles, hostile),
                                    lock_command(kFiles, hostile, "ab'cd"),
                                    release_command(kFiles, hostile.token),
                                    restart_command(kFiles, hostile.token, "12 a'b"),
                                    chunk_commands(kFiles, hostile, 0, std::vector<std::uint8_t>(3, 1)).front(),
                                    commit_command(kFiles, hostile, 12, "he'x")};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // Quoting splits the name at its apostrophe, so finding the raw spelling means that a
        // command took it unquoted.
        EXPECT_EQ(command.find("O'Brien"), std::string::npos);
        EXPECT_EQ(command.find("tok'en"), std::string::npos);
        EXPECT_EQ(command.find("a'b"), std::string::npos);
        EXPECT_EQ(command.find("echo '"), std::string::npos);
        EXPECT_EQ(command.find("echo \"/"), std::string::npos);
    }
    EXPECT_NE(lock_command(kFiles, hostile, "ab'cd").find("= 'ab'\\''cd' ]"), std::string::npos);
}

}  // namespace
}  // namespace shelvix::kobo::sync
