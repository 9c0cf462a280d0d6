// The e-reader entries against the test reader that scripts/with-reader-sshd
// starts beside each test.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "data_home.h"
#include "entry_call.h"
#include "scoped_env.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

// ADD_FAILURE marks the test as failed but lets it go on, which a function returning a value
// needs. The empty string then stands in, because a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) ADD_FAILURE() << name << " is not set: run through scripts/with-reader-sshd";
    return value ? value : "";
}

namespace fs = std::filesystem;

// Adds the address but no credentials, unlike reader_params, so each caller decides how the login
// is tried.
Json run(Json params) {
    params["ip"] = "127.0.0.1";
    return testing::ok_of(shelvix_kobo_run_command(to_json_text(params).c_str()));
}

// The extra values are merged last, so a test can replace the address or the password as well as
// add keys.
std::string reader_params(Json extra = Json::object()) {
    Json params{{"ip", "127.0.0.1"}, {"password", env("SHELVIX_TEST_SSH_PASSWORD")}};
    params.update(extra);
    return to_json_text(params);
}

// The local view of the folder that the reader knows as /mnt/onboard: a file written here as "a
// b.epub" is opened there as "/mnt/onboard/a b.epub".
fs::path onboard() { return env("SHELVIX_TEST_ONBOARD"); }
fs::path start_script() { return onboard() / ".adds/koreader/koreader.sh"; }

// A file that cannot be opened reads as an empty string, not as an error, so only a comparison
// with non-empty text proves that it exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command on the reader and gives its exit code and output.
Json on_reader(const std::string& command) {
    return testing::ok_of(shelvix_kobo_run_command(reader_params({{"cmd", command}}).c_str()));
}

// The host-key record and the default keys stay in the test's own folders.
class ReaderEntries : public testing::DataHomeTest {
protected:
    // The base class goes first because HOME is derived from the data folder it sets up.
    void SetUp() override {
        DataHomeTest::SetUp();
        home_.emplace("HOME", data_dir().parent_path().string());
    }
    // Undoes SetUp in reverse order: the HOME override ends before the base class cleans up.
    void TearDown() override {
        home_.reset();
        DataHomeTest::TearDown();
    }
    // Optional because its value is known only in SetUp, after the object has been built.
    std::optional<testing::ScopedEnv> home_;
};

TEST_F(ReaderEntries, TheCommandRunAnswersTheRunsCodeAndOutput) {
    const std::string password = env("SHELVIX_TEST_SSH_PASSWORD");
    // echo ends its line with a newline, but the answer carries the output without it.
    EXPECT_EQ(run({{"cmd", "echo ok"}, {"password", password}, {"timeout_secs", 6}}),
              (Json{{"code", 0}, {"output", "ok"}}));
    EXPECT_EQ(run({{"cmd", "echo key"}, {"key_file", env("SHELVIX_TEST_SSH_KEY_ED25519")}}),
              (Json{{"code", 0}, {"output", "key"}}));
    // A password wins over a key file.
    EXPECT_EQ(run({{"cmd", "exit 4"}, {"password", password}, {"key_file", "/no/such/key"}}),
              (Json{{"code", 4}, {"output", ""}}));
    const Json refused = run({{"cmd", "echo ok"}, {"password", "wrong"}, {"timeout_secs", 6}});
    // A refused login is also answered as data and not as an error; 255 is the code the ssh
    // program itself uses for its own failures.
    EXPECT_EQ(refused["code"], 255);
    EXPECT_EQ(refused["output"], "SSH auth failed for 127.0.0.1 (password rejected) \u2014 check Settings \u2192 Kobo.");
    // No password and no key file: the default key, which this home lacks.
    EXPECT_EQ(run({{"cmd", "true"}})["output"],
              "SSH auth failed for 127.0.0.1 (id_ed25519 unreadable) \u2014 check Settings \u2192 Kobo.");
}

TEST_F(ReaderEntries, TheStackingFixIsCheckedInstalledOnceAndThenHandsBooksOver) {
    // Has to be read before the install, which rewrites this script; the backup is compared with
    // it further down.
    const std::string original = read_file(start_script());
    EXPECT_EQ(testing::ok_of(shelvix_kobo_handoff_check(reader_params().c_str())),
              (Json{{"code", 0}, {"installed", false}, {"output", "missing"}}));
    EXPECT_EQ(testing::ok_of(shelvix_kobo_handoff_install(reader_params().c_str())),
              (Json{{"output", "ok"}, {"state", "installed"}}));
    EXPECT_EQ(testing::ok_of(shelvix_kobo_handoff_check(reader_params().c_str())),
              (Json{{"code", 0}, {"installed", true}, {"output", "ok"}}));
    EXPECT_EQ(testing::ok_of(shelvix_kobo_handoff_install(reader_params().c_str())),
              (Json{{"output", "ok"}, {"state", "already"}}));

    // Checked after the second install on purpose: had that one made its backup again, the patched
    // script would have replaced the original here.
    EXPECT_EQ(read_file(onboard() / ".adds/koreader/koreader.sh.orig-handoff"), original);
    const std::string patched = read_file(start_script());
    EXPECT_NE(patched.find("koreader-handoff"), std::string::npos);
    // exec replaces the shell, so a check for a running reader placed after it would never be
    // reached. If the check is missing altogether, find gives npos, the largest value, and the
    // comparison fails.
    EXPECT_LT(patched.find("pidof reader.lua"), patched.find("exec \"/tmp/koreader.sh\""));
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // file begins with that text.
    EXPECT_EQ(read_file(onboard() / ".adds/koreader/patches/2-handoff.lua").rfind("-- 2-handoff.lua", 0), 0u);
    for (const char* leftover : {"koreader.sh.new", "patches/2-handoff.lua.tmp"}) {
        EXPECT_FALSE(fs::exists(onboard() / ".adds/koreader" / leftover)) << leftover;
    }

    // Not running: the patched script starts KOReader as before.
    const std::string book = "/mnt/onboard/it's \"new\" $(echo x).epub";
    const std::string script = "/mnt/onboard/.adds/koreader/koreader.sh";
    // Inside single quotes the shell expands nothing; '\'' closes the quotes, adds one literal
    // quote and opens them again. The log's argc=1 and the unexpanded $(echo x) then show that the
    // name arrived whole, as one argument.
    EXPECT_EQ(on_reader(script + " " + "'/mnt/onboard/it'\\''s \"new\" $(echo x).epub'")["code"], 0);
    EXPECT_EQ(read_file(env("SHELVIX_TEST_KOREADER_LOG")), "argc=1 [" + book + "]\n");

    // Running (a process named reader.lua): the book is handed over, and
    // nothing else starts; without a book nothing is handed over either.
    const Json running = on_reader(
        "cp /bin/sleep /tmp/reader.lua && (/tmp/reader.lua 30 </dev/null >/dev/null 2>&1 &) && sleep 0.2 && " + script +
        " '/mnt/onboard/it'\\''s \"new\" $(echo x).epub'; echo \"status $?\"; cat /tmp/koreader-handoff; "
        "rm -f /tmp/koreader-handoff; " + script + "; echo \"status $?\"; ls /tmp | grep -c handoff; pkill -f reader.lua");
    // A copy of sleep named reader.lua plays the running program; its streams are redirected so
    // that it does not hold the command's output open, and the 0.2 s lets it start. The call with
    // a book gives status 0 and leaves the path in the handoff file, which is then deleted. The
    // call without a book gives status 0 again, and the final 0 is grep's count of handoff files.
    EXPECT_EQ(running["output"], "status 0\n" + book + "\nstatus 0\n0") << running.dump();
    EXPECT_EQ(read_file(env("SHELVIX_TEST_KOREADER_LOG")), "argc=1 [" + book + "]\n") << "no second KOReader";
}

TEST_F(ReaderEntries, AStartScriptTheFixCannotHookIsReportedNotInstalled) {
    struct Case {
        const char* name;
        std::optional<std::string> script;  // none: no start script at all
    };
    const Case cases[] = {
        {"no line that runs the copy in /tmp", std::string("#!/bin/sh\necho started\n")},
        {"no start script", std::nullopt},
    };
    for (const Case& c : cases) {
        // Removing a file that is absent is no error here, so each case starts without a script
        // whatever the one before it left.
        fs::remove(start_script());
        if (c.script) std::ofstream(start_script()) << *c.script;
        // Both cases end in the same text: the install reports the state that the check calls
        // "missing".
        EXPECT_EQ(testing::error_of(shelvix_kobo_handoff_install(reader_params().c_str())),
                  "handoff verify failed: missing")
            << c.name;
        // A script that could not be hooked must keep its exact content, so the reader still
        // starts as it did.
        if (c.script) {
            EXPECT_EQ(read_file(start_script()), *c.script) << c.name;
        }
        EXPECT_FALSE(fs::exists(onboard() / ".adds/koreader/koreader.sh.new")) << c.name;
    }
    // An address of blanks alone counts as not set.
    EXPECT_EQ(testing::error_of(shelvix_kobo_handoff_check(R"({"ip":"  "})")), "not configured: Kobo IP");
    EXPECT_EQ(testing::error_of(shelvix_kobo_handoff_install(R"({"ip":"  "})")), "not configured: Kobo IP");
    const Json unreachable = testing::ok_of(shelvix_kobo_handoff_check(R"({"ip":"127.0.0.2","password":"x"})"));
    EXPECT_EQ(unreachable["code"], -1);
    EXPECT_EQ(unreachable["installed"], false);
}

TEST_F(ReaderEntries, TheOpenEntryAnswersTheOutcome) {
    EXPECT_EQ(testing::error_of(shelvix_kobo_open_path(R"({"ip":" ","path":"/mnt/onboard/a.epub"})")), "missing ip");
    EXPECT_EQ(testing::error_of(shelvix_kobo_open_path(R"({"ip":"127.0.0.1","path":" "})")), "missing path");

    // The space in the name tests the quoting on the way to the reader. The temporary stream
    // closes at the end of the statement, so the file is complete before it is opened.
    std::ofstream(onboard() / "a b.epub") << "epub";
    const Json opened = testing::ok_of(shelvix_kobo_open_path(reader_params({{"path", "/mnt/onboard/a b.epub"}}).c_str()));
    EXPECT_EQ(opened["status"], "opened") << opened.dump();
    EXPECT_EQ(opened["path"], "/mnt/onboard/a b.epub");
    // Only the end is compared, which leaves room for other output before the launch line.
    EXPECT_TRUE(opened["output"].get<std::string>().ends_with("launched: /mnt/onboard/a b.epub")) << opened.dump();
    EXPECT_EQ(testing::ok_of(shelvix_kobo_open_path(reader_params({{"path", "/mnt/onboard/gone.epub"}}).c_str())),
              (Json{{"code", 1}, {"message", "Failed to open on Kobo: not found: /mnt/onboard/gone.epub"},
                    {"status", "failed"}}));
    // A file off the reader's storage is refused as a failed open, not an error envelope.
    EXPECT_EQ(testing::ok_of(shelvix_kobo_open_path(reader_params({{"path", "/mnt/onboard/../../etc/passwd"}}).c_str())),
              (Json{{"code", 1}, {"message", "Not a book on the Kobo's storage: /mnt/onboard/../../etc/passwd"},
                    {"status", "failed"}}));
}

TEST_F(ReaderEntries, TheLookUpWithAndWithoutTheLibrary) {
    EXPECT_EQ(testing::error_of(shelvix_kobo_resolve_book(R"({"ip":" ","title":"Dune"})")), "missing ip");
    // A library that cannot be read is no error: the look-up goes on. A
    // reader with KOReader and no book yet is offered the copy.
    const Json no_books = testing::ok_of(shelvix_kobo_resolve_book(
        reader_params({{"title", "Dune"}, {"author", "Frank Herbert"}, {"source", "local"}, {"book_id", 7}}).c_str()));
    // The folder uses the author's sort form, "Herbert, Frank", while the sentence names only
    // "Herbert". The size is -1 because no readable library could supply it.
    EXPECT_EQ(no_books, (Json{{"candidate_count", 0},
                              {"message", "No match for \"Dune\" by Herbert on the Kobo \u2014 0 books checked, none with "
                                          "this title.\nExpected: Herbert, Frank/Dune - Frank Herbert.kepub.epub\nCheck "
                                          "the Calibre Kobo template or re-sync Kobo."},
                              {"predicted", "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub"},
                              {"size_bytes", -1},
                              {"status", "missing"}}));

    const fs::path dune = onboard() / "Herbert, Frank/Dune - Frank Herbert.kepub.epub";
    fs::create_directories(dune.parent_path());
    std::ofstream(dune) << "epub";
    // The request names no library: title and author are enough to find a file that lies at the
    // predicted path.
    const Json found =
        testing::ok_of(shelvix_kobo_resolve_book(reader_params({{"title", "Dune"}, {"author", "Frank Herbert"}}).c_str()));
    EXPECT_EQ(found["status"], "found") << found.dump();
    EXPECT_EQ(found["auto"], "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub");

    shelvix::testing::TempDir library_dir;
    const fs::path library = shelvix::testing::copy_fixture_library(library_dir);
    const Json missing = testing::ok_of(shelvix_kobo_resolve_book(
        reader_params({{"title", "The Hobbit"}, {"author", "J. R. R. Tolkien"}, {"source", "local"},
                       {"local_dir", library.string()}, {"book_id", 1}})
            .c_str()));
    EXPECT_EQ(missing["status"], "missing") << missing.dump();
    // The same kind of miss as above, but now the library is readable and gives the size of book
    // 1.
    EXPECT_EQ(missing["size_bytes"], 22993);
    // "The Hobbit" is filed as "Hobbit, The", and the author's folder loses its final dot: "J. R.
    // R. Tolkien" becomes "Tolkien, J. R. R", while the file name keeps the author as given.
    EXPECT_EQ(missing["predicted"], "/mnt/onboard/Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub");
}

// What the reader's jobs quote of the caller's long texts comes back cut,
// wherever it is quoted: the look-up's title and author, the command that the
// reader echoes.
TEST_F(ReaderEntries, AnswersQuoteTheCallersLongTextsOnlyInPart) {
    std::string title = "Dune";
    // The growing numbers (0, 7919, 15838 and so on) keep the text from repeating itself, so a
    // later part found in an answer cannot be mistaken for the beginning.
    for (int i = 0; title.size() < 2000; ++i) title += " Messiah " + std::to_string(i * 7919);
    std::string surname = "Herbert";
    for (int i = 0; surname.size() < 1000; ++i) surname += "-" + std::to_string(i * 104729);
    // The sort form: the message names the author by the part before the comma.
    const Json missing = testing::ok_of(
        shelvix_kobo_resolve_book(reader_params({{"title", title}, {"author", surname + ", Frank"}}).c_str()));
    ASSERT_EQ(missing["status"], "missing") << missing.dump().substr(0, 300);
    const std::string message = missing["message"];
    EXPECT_TRUE(message.starts_with("No match for \"" + title.substr(0, 300) + "\u2026\" by " + surname.substr(0, 300) +
                                    "\u2026 on the Kobo \u2014 0 books checked"))
        << message;
    // Wherever else they are quoted (the expected path names both), never more.
    for (const std::string& quoted : {title, surname}) {
        // The first 301 characters can occur only where more than 300 were quoted; the piece from
        // 400 to 499 on the next line catches a quote that starts later in the text.
        EXPECT_EQ(message.find(quoted.substr(0, 301)), std::string::npos) << message;
        EXPECT_EQ(message.find(quoted.substr(400, 100)), std::string::npos) << message;
    }

    // These words contain no single quote, so they can stand between single quotes in the command
    // as they are.
    const std::string words = title.substr(0, 1000);
    const Json echoed = testing::ok_of(
        shelvix_kobo_run_command(reader_params({{"cmd", "printf '%s\\n' '" + words + "'"}}).c_str()));
    // Of the 1000 characters printed, 300 come back, followed by the ellipsis.
    EXPECT_EQ(echoed, (Json{{"code", 0}, {"output", words.substr(0, 300) + "\u2026"}}));
}

TEST_F(ReaderEntries, TheCopyEntryCopiesOpensAndCounts) {
    shelvix::testing::TempDir library_dir;
    const fs::path library = shelvix::testing::copy_fixture_library(library_dir);
    // Kept in a variable because the identical request is sent a second time at the end.
    const std::string request =
        reader_params({{"source", "local"}, {"local_dir", library.string()}, {"book_id", 1}});
    const Json opened = testing::ok_of(shelvix_kobo_sync_book(request.c_str()));
    const std::string target = "/mnt/onboard/Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub";
    EXPECT_EQ(opened["status"], "opened") << opened.dump();
    EXPECT_EQ(opened["path"], target);
    // lexically_relative strips the reader's /mnt/onboard from the target, and the rest is looked
    // up under the local folder. The bytes equal the library's EPUB, so the .kepub.epub name goes
    // with unchanged content.
    EXPECT_EQ(read_file(onboard() / fs::path(target).lexically_relative("/mnt/onboard")),
              read_file(library / "J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub"));
    // The progress entry takes no argument, so it is asked right after the copy whose figures are
    // wanted.
    const Json progress = testing::ok_of(shelvix_kobo_sync_progress());
    EXPECT_EQ(progress["done"], 22993);
    EXPECT_EQ(progress["total"], 22993);
    // On a fast local connection either time can round down to 0 ms, so only their sum is required
    // to be positive.
    EXPECT_GT(progress["t_xfer_ms"].get<std::uint64_t>() + progress["t_auth_ms"].get<std::uint64_t>(), 0u);

    // The look-up finds the copy where the copy put it.
    const Json found = testing::ok_of(shelvix_kobo_resolve_book(
        reader_params({{"title", "The Hobbit"}, {"author", "J. R. R. Tolkien"}}).c_str()));
    EXPECT_EQ(found["auto"], target) << found.dump();

    // With the book already on the reader, the same request is answered as a failed copy with code
    // 1, still as data and not as an error.
    const Json again = testing::ok_of(shelvix_kobo_sync_book(request.c_str()));
    EXPECT_EQ(again["status"], "failed") << again.dump();
    EXPECT_EQ(again["code"], 1);
}

}  // namespace
}  // namespace shelvix::ffi
