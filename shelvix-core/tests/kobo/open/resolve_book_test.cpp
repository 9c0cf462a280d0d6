// Looking a library book up on the test reader: the expected path, the kept
// list and when it is trusted, listings, and the offer of a missing book.

#include "kobo/open/resolve_book.h"

#include <gtest/gtest.h>

#include "common/data_dir.h"
#include "kobo/outcome.h"
#include "kobo/reader_index.h"
#include "kobo/reader_naming.h"
#include "kobo/ssh/host_key_record.h"
#include "kobo/sync/sync_book.h"
#include "reader_test_fixture.h"
#include "stall_fs_mount.h"
#include "test_library.h"

namespace shelvix::kobo::open {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;
using Paths = std::vector<std::string>;

// The path expected for "Dune" by Frank Herbert: the folder carries the sort form, the file name
// the title and the display form. A copy that ends in plain .epub is therefore not at the expected
// path.
const std::string kDunePath = "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub";

fs::path onboard() { return env("SHELVIX_TEST_ONBOARD"); }

// Takes the path as the reader sees it and moves it under the test's own view of the storage:
// /mnt/onboard/other/Else.epub is written to other/Else.epub below onboard().
void put_on_reader(const std::string& full_path) {
    const fs::path file = onboard() / fs::path(full_path).lexically_relative("/mnt/onboard");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "epub";
}

// Replaces the whole kept list with any text, so a test can plant lines that no listing would have
// produced.
void write_raw_index(const std::string& text) {
    const fs::path file = app_data_dir() / kReaderIndexFileName;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Keeps the candidates' order, so comparing the result checks the ranking as well as the set.
std::vector<std::string> paths_of(const Found found) {
    std::vector<std::string> paths;
    for (const auto& candidate : found.candidates) paths.push_back(candidate.path);
    return paths;
}

// Runs each look-up to its end on the fixture's executor. The tests then read the kept list to
// tell whether the reader was listed.
class ResolveBookTest : public RunnerTest {
protected:
    Resolution resolve(const std::string& title, const std::string& author,
                       std::optional<LibraryBook> book = std::nullopt, ssh::SshAuth auth = {}) {
        // A password without text means that the caller gave none, and the test reader's own is
        // used. A wrong but non-empty one goes through as it is.
        if (std::holds_alternative<ssh::Password>(auth) && std::get<ssh::Password>(auth).text.empty()) auth = password();
        return executor_->run(resolve_book(auth, "127.0.0.1", title, author, std::move(book)));
    }
    Found found(const Resolution& resolution) {
        const auto* answer = std::get_if<Found>(&resolution);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // failure the caller gets an empty Found, so it must check the size before it indexes
        // candidates.
        EXPECT_NE(answer, nullptr) << resolution_to_json(resolution).dump();
        return answer ? *answer : Found{};
    }
};

// The expected path is asked for directly, after the title's outer spaces are trimmed. The second
// book would show up in a kept list if the reader had been listed after all.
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
    // Built with the same naming functions as the look-up, so the test holds whatever those do to
    // quotes, backquotes and dollar signs.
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
    // Leaves out the second book on purpose: a new listing would add it, so a list that still has
    // one entry proves that the answer came from the file.
    write_index("127.0.0.1", {renamed});
    const Found from_file = found(resolve("Dune", "Frank Herbert"));
    EXPECT_EQ(from_file.auto_path, renamed) << resolution_to_json(from_file).dump();
    EXPECT_EQ(read_index("127.0.0.1"), (Paths{renamed})) << "answered from the file, no listing";

    // The kept list names a file that is gone; the reader holds the book
    // under another name: listed again, the list is rewritten.
    const std::string moved = "/mnt/onboard/Herbert/Dune - Frank Herbert.epub";
    // From here the kept list still names the removed file. Trusting it would offer a path that
    // cannot be opened.
    fs::remove(onboard() / "Herbert, Frank/Dune - Frank Herbert.epub");
    put_on_reader(moved);
    const Found relisted = found(resolve("Dune", "Frank Herbert"));
    EXPECT_EQ(relisted.auto_path, moved);
    // Both books are now in the list, which shows that it was rewritten as a whole and not just
    // corrected for this title.
    EXPECT_EQ(read_index("127.0.0.1"), (Paths{moved, "/mnt/onboard/Somebody/Unlisted - Somebody.epub"}));
}

TEST_F(ResolveBookTest, CandidatesToChooseFromAndAMissingBooksOffer) {
    // In the order the candidates should have: the two by the wanted author first, then the other.
    // Byte order alone would put "Else, Someone" in front; between the first two it decides, as
    // "," (0x2C) sorts before "/" (0x2F).
    const Paths dunes{"/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.epub", "/mnt/onboard/Herbert/Dune - Frank Herbert.epub",
                      "/mnt/onboard/Else, Someone/Dune - Someone Else.epub"};
    for (const std::string& path : dunes) put_on_reader(path);
    const Found two = found(resolve("Dune", "Frank Herbert"));
    EXPECT_EQ(two.auto_path, std::nullopt) << "two exact matches: the user chooses";
    EXPECT_TRUE(two.author_matched) << resolution_to_json(two).dump();
    EXPECT_EQ(paths_of(two), dunes);
    // The title matches three files but the author none, so nothing is opened without asking.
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
    // substr(13) cuts "/mnt/onboard/", which has 13 characters: the message shows the path within
    // the storage, while the predicted path stays whole. The final 22993 and 3 are the size in
    // bytes and the number of books checked.
    EXPECT_EQ(missing, (Resolution{Missing{"No match for \"The Hobbit\" by Tolkien on the Kobo \u2014 3 books checked, none "
                                           "with this title.\nExpected: " +
                                               expected.substr(13) + "\nCheck the Calibre Kobo template or re-sync Kobo.",
                                           expected, 22993, 3}}));
    // A size of -1 means unknown. Neither a missing library nor an unknown id turns the answer
    // into a failure.
    EXPECT_EQ(std::get<Missing>(resolve("The Hobbit", "J. R. R. Tolkien")).size_bytes, -1) << "no library";
    EXPECT_EQ(std::get<Missing>(resolve("The Hobbit", "J. R. R. Tolkien",
                                        LibraryBook{db::LocalLibrary{library.string()}, 999}))
                  .size_bytes,
              -1)
        << "no such book";
}

TEST_F(ResolveBookTest, ABookCopiedFromTheLibraryIsAtItsPathWhicheverFormOfTheAuthorComes) {
    // An author whose sort form is not the name turned around: turning
    // either form around gives "Guin, Ursula K. Le" or "Ursula K. Le Guin".
    shelvix::testing::TempDir library_dir;
    const fs::path library = shelvix::testing::copy_fixture_library(library_dir);
    // The change is made to the fixture's bytes, and the result overwrites metadata.db in the
    // temporary copy, so other tests still find Frank Herbert.
    const db::Bytes changed = shelvix::testing::changed_fixture_bytes(
        "UPDATE authors SET name = 'Ursula K. Le Guin', sort = 'Le Guin, Ursula K.' WHERE name = 'Frank Herbert'");
    std::ofstream(library / "metadata.db", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
    const db::LibrarySpec spec = db::LocalLibrary{library.string()};

    // Copies book 6 through the real sync, so the path tested below is the one the sync chose and
    // not one worked out by the test.
    const KoboOutcome copied = executor_->run(sync::sync_book(spec, "127.0.0.1", password(), 6));
    const auto* opened = std::get_if<Opened>(&copied);
    ASSERT_NE(opened, nullptr) << outcome_to_json(copied).dump();
    const std::string copy = opened->path;
    // The folder loses the final dot of "Le Guin, Ursula K.", while the dot inside the file name
    // stays.
    EXPECT_EQ(copy, "/mnt/onboard/Le Guin, Ursula K/Dune - Ursula K. Le Guin.kepub.epub");
    // Put there after the sync and absent from the kept list, so a listing during the look-ups
    // below would add it.
    put_on_reader("/mnt/onboard/Somebody/Else - Somebody.epub");

    // The main window's row gives the sort form, the details dialog the name.
    for (const char* author : {"Le Guin, Ursula K.", "Ursula K. Le Guin"}) {
        // this-> is needed because the new variable found already hides the method of that name in
        // its own initialiser.
        const Found found = this->found(resolve("Dune", author, LibraryBook{spec, 6}));
        EXPECT_EQ(found.auto_path, copy) << author;
        EXPECT_EQ(found.candidate_count, 1u) << author << ": at the expected path";
        EXPECT_EQ(read_index("127.0.0.1"), (Paths{copy})) << author << ": the copy's list, no listing";
    }
}

TEST_F(ResolveBookTest, OnlyFilesOnTheStorageBecomeCandidates) {
    // The same book outside the storage, reachable through a folder "x" +
    // line feed in a listing read by lines, and through ".." in a kept list.
    const std::string outside = "/tmp/outside/Dune - Frank Herbert.epub";
    // The file is really created, so a look-up that followed either path would have something to
    // find.
    fs::create_directories(fs::path(outside).parent_path());
    std::ofstream(outside) << "not a book";
    // Split at line feeds, this one name would read as "/mnt/onboard/x" and "/tmp/outside/Dune -
    // Frank Herbert.epub", and the second part looks like an exact match.
    put_on_reader("/mnt/onboard/x\n" + outside);
    put_on_reader("/mnt/onboard/Books/Other - Somebody.epub");

    const Paths listed{"/mnt/onboard/Books/Other - Somebody.epub"};
    // ASSERT_NE leaves just this lambda, not the test. The count of 1 and the kept list both show
    // that the outside file was dropped before matching.
    const auto missing = [&](const Resolution& resolution, const char* what) {
        const auto* answer = std::get_if<Missing>(&resolution);
        ASSERT_NE(answer, nullptr) << what << ": " << resolution_to_json(resolution).dump();
        EXPECT_EQ(answer->candidate_count, 1u) << what;
        EXPECT_EQ(read_index("127.0.0.1"), listed) << what;
    };
    missing(resolve("Dune", "Frank Herbert"), "listed");

    // The first entry reaches the outside file through "..", the second names it outright. Neither
    // is accepted, and the list is replaced by a fresh listing.
    write_raw_index("# reader: 127.0.0.1\n/mnt/onboard/../.." + outside + "\n" + outside + "\n");
    missing(resolve("Dune", "Frank Herbert"), "kept");
}

// An empty listing has two readings: a storage without books, or no storage mounted. KOReader's
// start script lives on the storage, so finding it in either of its two places settles for the
// first.
TEST_F(ResolveBookTest, AnEmptyStorageOffersTheFirstCopyOnlyWhenKOReaderIsThere) {
    shelvix::testing::TempDir library_dir;
    const fs::path library = shelvix::testing::copy_fixture_library(library_dir);
    const LibraryBook hobbit{db::LocalLibrary{library.string()}, 1};
    const std::string expected = target_path("The Hobbit", "Tolkien, J. R. R.", "J. R. R. Tolkien");
    const Resolution offered{Missing{"No match for \"The Hobbit\" by Tolkien on the Kobo \u2014 0 books checked, none with "
                                     "this title.\nExpected: " +
                                         expected.substr(13) + "\nCheck the Calibre Kobo template or re-sync Kobo.",
                                     expected, 22993, 0}};
    const Resolution unmounted{
        LookupFailed{"No books found on Kobo (find returned empty) \u2014 is /mnt/onboard mounted?", 1}};

    const fs::path script = onboard() / ".adds/koreader/koreader.sh";
    const fs::path other = onboard() / "koreader/koreader.sh";
    struct Case {
        const char* name;
        std::optional<fs::path> start_script;
        Resolution expected;
    };
    const Case cases[] = {
        {"KOReader's start script", script, offered},
        {"the other start script", other, offered},
        {"no start script: no storage either", std::nullopt, unmounted},
    };
    // Read before the loop, whose first step deletes the folder that holds the script.
    const std::string stand_in = read_file(script);
    for (const Case& c : cases) {
        // Both places are cleared for each case, so that a script left by the case before cannot
        // decide the answer.
        fs::remove_all(onboard() / ".adds");
        fs::remove_all(onboard() / "koreader");
        if (c.start_script) {
            fs::create_directories(c.start_script->parent_path());
            std::ofstream(*c.start_script) << stand_in;
            // A newly written file is not executable, unlike the script it stands in for.
            fs::permissions(*c.start_script, fs::perms::owner_all);
        }
        EXPECT_EQ(resolve("The Hobbit", "J. R. R. Tolkien", hobbit), c.expected) << c.name;
        // Were an empty list kept, later look-ups could be answered from it after books had
        // arrived.
        EXPECT_EQ(read_index("127.0.0.1"), std::nullopt) << c.name << ": an empty list is never kept";
    }

    // A rejected login keeps its own text and code 255 and is not reported as an unmounted
    // storage, although the reader has no start script left at this point.
    EXPECT_EQ(resolve("Dune", "Frank Herbert", std::nullopt, ssh::Password{"wrong"}),
              (Resolution{LookupFailed{"SSH auth failed for 127.0.0.1 (password rejected) \u2014 check Settings \u2192 Kobo.",
                                       255}}));
}

TEST_F(ResolveBookTest, AListingCutShortByItsTimeLimitIsNoList) {
    // find prints the mount's books, then hangs on its folder "later" until
    // the run's read deadline (30 s + 10 s) passes.
    std::optional<shelvix::testing::StallFsMount> stalled;
    {
        // The variable is set just while the mount starts; the optional is declared outside the
        // braces so that the mount itself lives on.
        const shelvix::testing::ScopedEnv books("STALL_FS_BOOKS", "400");
        stalled.emplace("/mnt/onboard/zz");
    }
    // Without a working mount nothing would hang, and the rest of the test would prove nothing.
    ASSERT_TRUE(stalled->ok()) << stalled->failure();

    const Resolution cut = resolve("Dune", "Frank Herbert");
    // Makes sure that the time ran out inside the hanging folder and not somewhere earlier in the
    // run.
    EXPECT_TRUE(stalled->wait_for([](const auto& held) { return held.reads > 0; }, std::chrono::seconds(1)))
        << "find did not reach the folder that hangs";
    // Let go and stopped before the ASSERT below, which could leave the test early.
    stalled->release();
    EXPECT_TRUE(stalled->stop()) << stalled->failure();

    const auto* failed = std::get_if<LookupFailed>(&cut);
    ASSERT_NE(failed, nullptr) << resolution_to_json(cut).dump();
    // 124 is the code of a run ended by its time limit. The many complete names before the cut do
    // not make the listing usable.
    EXPECT_EQ(failed->code, 124);
    EXPECT_TRUE(failed->message.starts_with("Failed to list books on Kobo: koreader\n/mnt/onboard/")) << failed->message;
    EXPECT_NE(failed->message.find("/mnt/onboard/zz/Stalled Book 000001 - Stall Test.epub\n"), std::string::npos)
        << "the books printed before the hang reached the run";
    EXPECT_TRUE(failed->message.ends_with("\n(timed out)")) << failed->message;
    // Looks for the file itself: a kept part would make later look-ups report books as missing
    // that are on the reader.
    EXPECT_FALSE(fs::exists(app_data_dir() / kReaderIndexFileName)) << "a part of the list was kept";
}

TEST_F(ResolveBookTest, AChangedHostKeyIsNamedNotTakenForASleepingReader) {
    fs::create_directories(ssh::host_key_record_path().parent_path());
    // Plants a record for the test reader's address with a key that differs from the one it
    // presents, as if the reader had been replaced.
    std::ofstream(ssh::host_key_record_path(), std::ios::trunc)
        << R"({"readers":{"127.0.0.1":{"type":"ssh-ed25519","key":"AAAAC3NzaC1lZDI1NTE5AAAAIAnotherReader"}}})";
    // A plain run first, to get the exact text and code that the look-up has to hand on; the
    // record's path in it tells the user where to look.
    const ssh::CommandOutput direct = run(password(), {"echo ok"}, 5);
    ASSERT_TRUE(direct.host_key_refused) << direct.output;
    EXPECT_NE(direct.output.find(ssh::host_key_record_path().string()), std::string::npos) << direct.output;
    // The runner's text whole, with its code: it names the record to mend.
    EXPECT_EQ(resolve("Dune", "Frank Herbert"), (Resolution{LookupFailed{direct.output, direct.code}}));
}

}  // namespace
}  // namespace shelvix::kobo::open
