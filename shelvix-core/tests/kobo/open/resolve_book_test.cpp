// Looking a library book up on the test reader: the expected path, the kept
// list and when it is trusted, listings, and the offer of a missing book.

#include "kobo/open/resolve_book.h"

#include <gtest/gtest.h>

#include "kobo/reader_index.h"
#include "kobo/reader_naming.h"
#include "reader_test_fixture.h"
#include "test_library.h"

namespace shelvix::kobo::open {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;
using Paths = std::vector<std::string>;

const std::string kDunePath = "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub";

fs::path onboard() { return env("SHELVIX_TEST_ONBOARD"); }

void put_on_reader(const std::string& full_path) {
    const fs::path file = onboard() / fs::path(full_path).lexically_relative("/mnt/onboard");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "epub";
}

std::vector<std::string> paths_of(const Found found) {
    std::vector<std::string> paths;
    for (const auto& candidate : found.candidates) paths.push_back(candidate.path);
    return paths;
}

class ResolveBookTest : public RunnerTest {
protected:
    Resolution resolve(const std::string& title, const std::string& author,
                       std::optional<LibraryBook> book = std::nullopt, ssh::SshAuth auth = {}) {
        if (std::holds_alternative<ssh::Password>(auth) && std::get<ssh::Password>(auth).text.empty()) auth = password();
        return executor_->run(resolve_book(auth, "127.0.0.1", title, author, std::move(book)));
    }
    Found found(const Resolution& resolution) {
        const auto* answer = std::get_if<Found>(&resolution);
        EXPECT_NE(answer, nullptr) << resolution_to_json(resolution).dump();
        return answer ? *answer : Found{};
    }
};

TEST_F(ResolveBookTest, TheExpectedPathFirstWithoutAnyListing) {
    put_on_reader(kDunePath);
    put_on_reader("/mnt/onboard/other/Else.epub");
    const Found at_path = found(resolve("  Dune ", "Frank Herbert"));
    EXPECT_EQ(at_path.auto_path, kDunePath);
    EXPECT_TRUE(at_path.author_matched);
    EXPECT_EQ(at_path.candidate_count, 1u);
    ASSERT_EQ(at_path.candidates.size(), 1u);
    EXPECT_EQ(at_path.candidates[0].tier, MatchTier::Exact);
    EXPECT_EQ(read_index("127.0.0.1"), std::nullopt) << "no listing ran";

    // A title and author that are shell syntax reach the reader as text.
    const std::string title = "It's $(echo x) `echo y`; \"q\"";
    const std::string author = "O'Brien $(echo z)";
    const std::string hostile = target_path(title, author_sort_form(author), author_display_form(author));
    put_on_reader(hostile);
    EXPECT_EQ(found(resolve(title, author)).auto_path, hostile);
}

TEST_F(ResolveBookTest, TheKeptListIsTrustedOnlyWhileItsFilesAreThere) {
    // Not the expected path (that one ends in .kepub.epub); the folder
    // names the author.
    const std::string renamed = "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.epub";
    put_on_reader(renamed);
    put_on_reader("/mnt/onboard/Somebody/Unlisted - Somebody.epub");
    write_index("127.0.0.1", {renamed});
    const Found from_file = found(resolve("Dune", "Frank Herbert"));
    EXPECT_EQ(from_file.auto_path, renamed) << resolution_to_json(from_file).dump();
    EXPECT_EQ(read_index("127.0.0.1"), (Paths{renamed})) << "answered from the file, no listing";

    // The kept list names a file that is gone; the reader holds the book
    // under another name: listed again, the list is rewritten.
    const std::string moved = "/mnt/onboard/Herbert/Dune - Frank Herbert.epub";
    fs::remove(onboard() / "Herbert, Frank/Dune - Frank Herbert.epub");
    put_on_reader(moved);
    const Found relisted = found(resolve("Dune", "Frank Herbert"));
    EXPECT_EQ(relisted.auto_path, moved);
    EXPECT_EQ(read_index("127.0.0.1"), (Paths{moved, "/mnt/onboard/Somebody/Unlisted - Somebody.epub"}));
}

TEST_F(ResolveBookTest, CandidatesToChooseFromAndAMissingBooksOffer) {
    const Paths dunes{"/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.epub", "/mnt/onboard/Herbert/Dune - Frank Herbert.epub",
                      "/mnt/onboard/Else, Someone/Dune - Someone Else.epub"};
    for (const std::string& path : dunes) put_on_reader(path);
    const Found two = found(resolve("Dune", "Frank Herbert"));
    EXPECT_EQ(two.auto_path, std::nullopt) << "two exact matches: the user chooses";
    EXPECT_TRUE(two.author_matched) << resolution_to_json(two).dump();
    EXPECT_EQ(paths_of(two), dunes);
    const Found nobody = found(resolve("Dune", "Anne Nobody"));
    EXPECT_FALSE(nobody.author_matched);
    EXPECT_EQ(nobody.auto_path, std::nullopt);
    EXPECT_EQ(found(resolve("Dune", "Someone Else")).auto_path, dunes[2]) << "one exact match";

    // The Hobbit is not there: the offer names where a copy would go and
    // the size the library records for its EPUB.
    shelvix::testing::TempDir library_dir;
    const fs::path library = shelvix::testing::copy_fixture_library(library_dir);
    const Resolution missing = resolve("The Hobbit", "J. R. R. Tolkien", LibraryBook{db::LocalLibrary{library.string()}, 1});
    const std::string expected = target_path("The Hobbit", "Tolkien, J. R. R.", "J. R. R. Tolkien");
    EXPECT_EQ(missing, (Resolution{Missing{"No match for \"The Hobbit\" by Tolkien on the Kobo \u2014 3 books checked, none "
                                           "with this title.\nExpected: " +
                                               expected.substr(13) + "\nCheck the Calibre Kobo template or re-sync Kobo.",
                                           expected, 22993, 3}}));
    EXPECT_EQ(std::get<Missing>(resolve("The Hobbit", "J. R. R. Tolkien")).size_bytes, -1) << "no library";
    EXPECT_EQ(std::get<Missing>(resolve("The Hobbit", "J. R. R. Tolkien",
                                        LibraryBook{db::LocalLibrary{library.string()}, 999}))
                  .size_bytes,
              -1)
        << "no such book";
}

TEST_F(ResolveBookTest, AReaderWithoutBooksOrWithoutALogin) {
    EXPECT_EQ(resolve("Dune", "Frank Herbert"),
              (Resolution{LookupFailed{"No books found on Kobo (find returned empty) \u2014 is /mnt/onboard mounted?", 1}}));
    EXPECT_EQ(resolve("Dune", "Frank Herbert", std::nullopt, ssh::Password{"wrong"}),
              (Resolution{LookupFailed{"SSH auth failed for 127.0.0.1 (password rejected) \u2014 check Settings \u2192 Kobo.",
                                       255}}));
}

}  // namespace
}  // namespace shelvix::kobo::open
