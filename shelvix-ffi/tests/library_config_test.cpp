/*
 * Tests how a parsed description becomes a library configuration and how the entries answer when
 * it is refused. A source of exactly "local" needs a folder given as a non-empty text; other
 * input, even a non-object, becomes an SMB library whose fields are empty where no text was given.
 * Later tests send descriptions as JSON text through the entries and compare whole messages, since
 * a refusal must name the key without repeating a login or password. The last test uses an SMB
 * server to check how a long folder is shortened.
 */
#include "library_config.h"

#include <gtest/gtest.h>

#include "data_home.h"
#include "entry_call.h"
#include "smb_library_server.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

using testing::error_of;
using testing::ok_of;

Json parse(const char* text) { return Json::parse(text); }

TEST(LibraryConfig, LocalLibraryNeedsAFolder) {
    auto local = library_config(parse(R"({"source":"local","local_dir":"/home/ann/Calibre/","host":"nas"})"));
    ASSERT_TRUE(local);
    ASSERT_TRUE(std::holds_alternative<db::LocalLibrary>(*local));
    EXPECT_EQ(std::get<db::LocalLibrary>(*local).dir, "/home/ann/Calibre/");  // kept as given

    // An empty, a missing and a non-text folder count as the same case and share one message.
    for (const char* text : {R"({"source":"local","local_dir":""})", R"({"source":"local"})",
                             R"({"source":"local","local_dir":5})"}) {
        auto config = library_config(parse(text));
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(config.error(), "not configured: no local library folder");
    }
}

TEST(LibraryConfig, EverythingElseIsAnSmbLibrary) {
    auto smb = library_config(parse(
        R"({"source":"smb","host":"nas","share":"media","remote_dir":"/calibre/","user":"ann",)"
        R"("pass":"pw","domain":"WG","local_dir":"/ignored","cmd":"ignored too"})"));
    ASSERT_TRUE(smb);
    const auto& library = std::get<db::SmbLibrary>(*smb);
    EXPECT_EQ(library.host, "nas");
    EXPECT_EQ(library.share, "media");
    // The slashes at both ends are dropped, so "/calibre/" leads to "calibre/metadata.db" inside
    // the share. With no folder the path is plain "metadata.db", without a leading slash, as the
    // loop below expects.
    EXPECT_EQ(library.remote_dir, "calibre");
    EXPECT_EQ(library.metadata_path, "calibre/metadata.db");
    EXPECT_EQ(library.login.user, "ann");
    EXPECT_EQ(library.login.password, "pw");
    EXPECT_EQ(library.login.domain, "WG");

    // A capital L, no source, a non-object: SMB with whatever fields are texts.
    for (const char* text : {R"({"source":"Local","local_dir":"/x"})", "{}", "[]", "7", R"("local")",
                             R"({"source":1,"host":2,"remote_dir":""})"}) {
        auto config = library_config(parse(text));
        ASSERT_TRUE(config) << text;
        const auto* empty = std::get_if<db::SmbLibrary>(&*config);
        ASSERT_NE(empty, nullptr) << text;
        EXPECT_EQ(empty->host, "") << text;
        EXPECT_EQ(empty->share, "") << text;
        EXPECT_EQ(empty->metadata_path, "metadata.db") << text;
    }
}

TEST(LibraryConfig, FlagsAreSetOnlyByTheTextOne) {
    struct Case {
        const char* text;
        bool set;
    };
    // Just the JSON text "1" sets a flag. The number 1, true and a longer text such as "01" do
    // not, and a missing key or a description that is not an object reads as unset.
    const Case cases[] = {
        {R"({"fresh":"1"})", true},   {R"({"fresh":1})", false},  {R"({"fresh":true})", false},
        {R"({"fresh":"11"})", false}, {R"({"fresh":"01"})", false}, {R"({"fresh":""})", false},
        {R"({})", false},             {R"(["fresh"])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config_flag(parse(c.text), "fresh"), c.set) << c.text;
    EXPECT_TRUE(config_flag(parse(R"({"diag":"1","fresh":"0"})"), "diag"));
    EXPECT_FALSE(config_flag(parse(R"({"diag":"1","fresh":"0"})"), "fresh"));
}

class LibraryConfigEntries : public testing::DataHomeTest {
protected:
    testing::TempDir dir_;
    std::string library_ = testing::copy_fixture_library(dir_).string();
    std::string dune_ = library_ + "/Frank Herbert/Dune (6)";
};

TEST_F(LibraryConfigEntries, ANulInAFolderHostOrLoginTextIsRefused) {
    using namespace std::string_literals;
    // Each key in the kind of description that uses it.
    const auto description = [&](const std::string& key, const std::string& value) {
        // Starts from a description that is sound apart from the key under test, so the message
        // can name that key alone.
        Json config = key == "local_dir" ? Json{{"source", "local"}}
                                         : Json{{"source", "smb"},        {"host", "nas"}, {"share", "books"},
                                                {"remote_dir", "Calibre"}, {"user", "ann"}, {"domain", "WG"}};
        config[key] = value;
        // The JSON text holds the NUL as an escape, so c_str() below still passes the whole
        // description. The NUL itself comes back only when the entry parses the text.
        return to_json_text(config);
    };
    struct Case {
        const char* key;
        // A std::string built from the s literals keeps what follows the NUL; a plain char pointer
        // would end the text there and the case would test nothing.
        std::string value;
    };
    // Cut at the NUL, each text would name something other than it says.
    const Case cases[] = {
        {"local_dir", library_ + "/metadata.db\0"s},
        {"local_dir", "/etc/passwd\0"s},
        {"local_dir", library_ + "\0/elsewhere"s},
        {"host", "nas\0.example.org"s},
        {"share", "books\0"s},
        {"remote_dir", "Calibre\0/../../etc"s},
        {"user", "ann\0root"s},
        {"domain", "\0"s},
    };
    for (const auto& c : cases) {
        const std::string config = description(c.key, c.value);
        const std::string message = "bad config: \""s + c.key + "\" holds a NUL character";
        EXPECT_EQ(error_of(shelvix_test_library(config.c_str())), message) << config;
        EXPECT_EQ(error_of(shelvix_probe_metadata_stale(config.c_str())), message) << config;
        const ShelvixBytes cover = shelvix_fetch_cover(config.c_str(), dune_.c_str(), 187, 240);
        EXPECT_EQ(cover.ptr, nullptr) << config;
        shelvix_free_bytes(cover);
    }

    // Refused whatever the source: the keys name the same things in both.
    const std::string local_with_host = testing::local_config(library_, Json{{"host", "\0"s}});
    EXPECT_EQ(error_of(shelvix_test_library(local_with_host.c_str())), "bad config: \"host\" holds a NUL character");
    // The password is handed over whole, NUL and all.
    const std::string with_pass = testing::local_config(library_, Json{{"pass", "a\0b"s}});
    EXPECT_EQ(ok_of(shelvix_test_library(with_pass.c_str())), (Json{{"books", 14}}));
}

// A host that holds a login or the password would put them into every
// message about the server: refused, and neither is quoted.
TEST_F(LibraryConfigEntries, AHostHoldingALoginOrThePasswordIsRefusedUnquoted) {
    const std::string login =
        "bad config: \"host\" holds a login (\"@\"); enter the user and the password in their own fields";
    const std::string password = "bad config: \"host\" holds the password";
    struct Case {
        std::string host;
        std::string pass;
        std::string message;
    };
    // The first host holds both a login and the password and expects the login message, so "@"
    // takes precedence. It is enough by itself, with no user or password around it. A password
    // counts when it is any part of the host: "paper" is found in "nas.paper.example".
    const Case cases[] = {
        {"reader:paper and ink@nas", "paper and ink", login},
        {"reader@nas", "", login},
        {"smb://reader:pw@nas/books", "pw", login},
        {"@", "", login},
        {"paper and ink", "paper and ink", password},
        {"nas.paper.example", "paper", password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const Json smb{{"source", "smb"}, {"host", c.host}, {"share", "books"}, {"user", "reader"}, {"pass", c.pass}};
        const std::string config = to_json_text(smb);
        EXPECT_EQ(error_of(shelvix_test_library(config.c_str())), c.message);
        EXPECT_EQ(error_of(shelvix_browse(config.c_str(), "authors", false, false)), c.message);
        EXPECT_EQ(error_of(shelvix_probe_metadata_stale(config.c_str())), c.message);
        // The sync entry reads the description and its own keys from one object, so those keys are
        // merged into a copy and smb stays as it was.
        Json copy = smb;
        copy.update(Json{{"ip", "192.0.2.7"}, {"book_id", 1}});
        EXPECT_EQ(error_of(shelvix_kobo_sync_book(to_json_text(copy).c_str())), c.message);
        const ShelvixBytes cover = shelvix_fetch_cover(config.c_str(), "smb://nas/books/a/b", 187, 240);
        EXPECT_EQ(cover.ptr, nullptr);
        shelvix_free_bytes(cover);
    }

    // A local library does not use the host; a short password is found in
    // addresses by chance, and the host then tells nothing of it.
    const std::string local = testing::local_config(library_, Json{{"host", "reader:pw@nas"}, {"pass", "pw"}});
    // A host with "@" is refused above for an SMB source but accepted here, whereas a NUL in the
    // host is refused for a local library too. The two checks differ in scope, so they cannot
    // simply be merged.
    EXPECT_EQ(ok_of(shelvix_test_library(local.c_str())), (Json{{"books", 14}}));
    const Json short_pass = parse(R"({"source":"smb","host":"192.168.1.10","share":"books","pass":"1"})");
    // The one-character password does occur in this host and is let through, while the five
    // characters of "paper" above are enough for a refusal.
    EXPECT_TRUE(library_config(short_pass));
}

// Messages about the server quote the configured folder (and the server's
// own texts may too): only its first characters reach the caller.
class SmbConfigEntries : public testing::SmbLibraryTest {};

TEST_F(SmbConfigEntries, ALongFolderIsQuotedOnlyInPart) {
    put_fixture_library();
    std::string folder;
    // The number differs in each part, so no stretch of the folder repeats an earlier one.
    // Otherwise the search below for a later piece could match the quoted beginning by accident.
    for (int i = 0; folder.size() < 1200; ++i) folder += "Shelf " + std::to_string(i * 7919) + "/";
    folder.pop_back();
    const Json config{{"source", "smb"},  {"host", server().host()},         {"share", testing::SmbTestServer::share()},
                      {"remote_dir", folder}, {"user", testing::SmbTestServer::user()}, {"pass", kPassword}};
    const std::string message = error_of(shelvix_test_library(to_json_text(config).c_str()));
    const std::string location = "smb://" + server().host() + "/" + testing::SmbTestServer::share() + "/";
    EXPECT_TRUE(message.starts_with("Calibre database not found at " + (location + folder).substr(0, 300) +
                                    "\u2026.\n"))
        << message;
    EXPECT_EQ(message.find(folder.substr(300, 40)), std::string::npos) << message;
    // Leaves room for the text after the folder, but not for the folder itself, which has at least
    // 1199 characters.
    EXPECT_LT(message.size(), 1000u) << message;
}

}  // namespace
}  // namespace shelvix::ffi
