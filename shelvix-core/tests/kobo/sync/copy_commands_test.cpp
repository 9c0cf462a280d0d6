#include "kobo/sync/copy_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace shelvix::kobo::sync {
namespace {

const ReaderFiles kFiles = ReaderFiles::for_target("/mnt/onboard/O'Brien, Flann/Third Policeman, The - Flann O'Brien.kepub.epub");
const std::string kPart = "'/mnt/onboard/O'\\''Brien, Flann/Third Policeman, The - Flann O'\\''Brien.kepub.epub.part'";

TEST(ReaderFiles, NamesThePartItsSourceNoteAndTheFolder) {
    EXPECT_EQ(kFiles.part, kFiles.target + ".part");
    EXPECT_EQ(kFiles.source, kFiles.target + ".part.source");
    EXPECT_EQ(kFiles.folder(), "/mnt/onboard/O'Brien, Flann");
    EXPECT_EQ(ReaderFiles::for_target("book.epub").folder(), "");
}

TEST(ChunkCommands, AHereDocumentOfDataEntriesThenTheCount) {
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> entry_sizes;
    };
    std::vector<std::size_t> full(21, 65604);
    full.push_back(38817);
    const Case cases[] = {{1048576, full}, {1, {5}}, {57, {77}}, {48564, {65604}}, {48565, {65604, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::vector<std::uint8_t> chunk(c.bytes, 0x5a);
        const auto commands = chunk_commands(kFiles, chunk);
        ASSERT_EQ(commands.size(), c.entry_sizes.size() + 3);
        EXPECT_EQ(commands.front(), "base64 -d >> " + kPart + " <<'KOBO_CHUNK_DONE'");
        for (std::size_t i = 0; i < c.entry_sizes.size(); ++i) {
            const std::string& entry = commands[i + 1];
            EXPECT_EQ(entry.size(), c.entry_sizes[i]) << i;
            EXPECT_TRUE(entry.ends_with('\n'));
            EXPECT_EQ(entry.find("KOBO_CHUNK_DONE"), std::string::npos);
        }
        EXPECT_EQ(commands[commands.size() - 2], "KOBO_CHUNK_DONE");
        EXPECT_EQ(commands.back(), "n=$(wc -c < " + kPart + "); echo \"chunk:$n\"");
    }
}

// Every path stands as one quoted word, never as an echo argument.
TEST(CopyCommands, QuoteEveryPathAndEchoNone) {
    const std::string commands[] = {presence_command(kFiles), probe_command(kFiles),
                                    restart_command(kFiles, "12 ab"), cut_back_command(kFiles, 1048576),
                                    commit_command(kFiles, 12)};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_EQ(command.find("O'Brien"), std::string::npos);
        EXPECT_EQ(command.find("echo '"), std::string::npos);
        EXPECT_EQ(command.find("echo \"/"), std::string::npos);
    }
    EXPECT_NE(commit_command(kFiles, 12).find("if [ \"$n\" -eq 12 ]; then mv " + kPart + " "), std::string::npos);
    EXPECT_NE(cut_back_command(kFiles, 3145728).find("head -c 3145728 " + kPart + " > "), std::string::npos);
}

}  // namespace
}  // namespace shelvix::kobo::sync
