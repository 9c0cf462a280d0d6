#include "library_config.h"

#include <gtest/gtest.h>

namespace shelvix::ffi {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(LibraryConfig, LocalLibraryNeedsAFolder) {
    auto local = library_config(parse(R"({"source":"local","local_dir":"/home/ann/Calibre/","host":"nas"})"));
    ASSERT_TRUE(local);
    ASSERT_TRUE(std::holds_alternative<db::LocalLibrary>(*local));
    EXPECT_EQ(std::get<db::LocalLibrary>(*local).dir, "/home/ann/Calibre/");  // kept as given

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
    const Case cases[] = {
        {R"({"fresh":"1"})", true},   {R"({"fresh":1})", false},  {R"({"fresh":true})", false},
        {R"({"fresh":"11"})", false}, {R"({"fresh":"01"})", false}, {R"({"fresh":""})", false},
        {R"({})", false},             {R"(["fresh"])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config_flag(parse(c.text), "fresh"), c.set) << c.text;
    EXPECT_TRUE(config_flag(parse(R"({"diag":"1","fresh":"0"})"), "diag"));
    EXPECT_FALSE(config_flag(parse(R"({"diag":"1","fresh":"0"})"), "fresh"));
}

}  // namespace
}  // namespace shelvix::ffi
