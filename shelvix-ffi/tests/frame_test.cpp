#include "frame.h"

#include <gtest/gtest.h>

#include "data_home.h"
#include "entry_call.h"

namespace shelvix::ffi {
namespace {

using testing::take_text;

TEST(Frame, EnvelopesAreCompactWithSortedKeysAndOnlyTheNeededEscapes) {
    struct Case {
        Json data;
        std::string text;
    };
    const Case cases[] = {
        {Json{{"b", 1}, {"a", Json::array({1, 2})}}, R"({"ok":{"a":[1,2],"b":1}})"},
        {Json("Les Mis\xC3\xA9rables \xE3\x83\x8E"), "{\"ok\":\"Les Mis\xC3\xA9rables \xE3\x83\x8E\"}"},
        {Json(std::string("q\"b\\\b\t\n\f\r\x01\x1f", 11)), R"({"ok":"q\"b\\\b\t\n\f\r\u0001\u001f"})"},
        {Json(std::string("nul\0inside", 10)), R"({"ok":"nul\u0000inside"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok_envelope(c.data), c.text);
    EXPECT_EQ(error_envelope("no \"such\" book"), R"({"error":"no \"such\" book"})");
    EXPECT_EQ(panic_envelope(), R"({"error":"internal panic"})");
}

TEST(Frame, MessagesAndTheValuesTheyQuoteAreCutToACharacterCount) {
    const std::string e_acute = "\xC3\xA9";
    const auto times = [](std::size_t n, const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += text;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string message;   // from error_envelope
        std::string quoted;    // from quoted_value
    };
    const Case cases[] = {
        {"short", "no such book", "no such book", "no such book"},
        {"300 characters", times(300, "x"), times(300, "x"), times(300, "x")},
        {"301 characters", times(301, "x"), times(301, "x"), times(300, "x") + "\u2026"},
        {"2,000 characters", times(2000, "x"), times(2000, "x"), times(300, "x") + "\u2026"},
        {"2,001 characters", times(2001, "x"), times(2000, "x") + "\u2026", times(300, "x") + "\u2026"},
        {"two-byte characters", times(2001, e_acute), times(2000, e_acute) + "\u2026",
         times(300, e_acute) + "\u2026"},
        // 1,500 two-byte characters are 3,000 bytes, but short enough.
        {"1,500 two-byte characters", times(1500, e_acute), times(1500, e_acute), times(300, e_acute) + "\u2026"},
        {"10 MB", std::string(10 << 20, 'm'), times(2000, "m") + "\u2026", times(300, "m") + "\u2026"},
    };
    for (const auto& c : cases) {
        const Json envelope = Json::parse(error_envelope(c.text));
        EXPECT_EQ(envelope["error"], c.message) << c.name;
        EXPECT_EQ(quoted_value(c.text), c.quoted) << c.name;
    }
    // A cut never splits a character, nor keeps an ill-formed byte.
    const Json envelope = Json::parse(error_envelope(times(1999, "x") + e_acute + "\xFF" + times(10, "x")));
    EXPECT_EQ(envelope["error"], times(1999, "x") + e_acute + "\u2026");
}

TEST(Frame, TextArgumentsAreDecodedLossily) {
    EXPECT_EQ(*arg_string("plain"), "plain");
    EXPECT_EQ(*arg_string("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(arg_string(nullptr).error(), "null string argument");
    auto stopped = arg_strings({"first", nullptr, "third"});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "null string argument");
}

TEST(Frame, FailuresNeverCrossTheBoundary) {
    EXPECT_EQ(take_text(run_entry([]() -> Reply { throw std::logic_error("broken invariant"); })),
              R"({"error":"internal panic"})");
    EXPECT_EQ(take_text(run_entry([]() -> Reply { throw 42; })), R"({"error":"internal panic"})");
    EXPECT_EQ(take_text(run_entry([]() -> Reply { return fail(std::string("reported")); })),
              R"({"error":"reported"})");
}

TEST(Frame, VersionAndTheReleaseFunctions) {
    EXPECT_EQ(take_text(shelvix_version()), R"({"ok":{"version":"0.1.0"}})");
    shelvix_free_string(nullptr);
    shelvix_free_bytes(ShelvixBytes{nullptr, 0});
    shelvix_free_bytes(ShelvixBytes{nullptr, 5});
    uint8_t on_stack = 0;
    shelvix_free_bytes(ShelvixBytes{&on_stack, 0});  // len 0: not released, so not freed
}

// The cover entry may create the core's data folder: keep it private.
class FrameEntries : public testing::DataHomeTest {};

TEST_F(FrameEntries, ReaderEntriesWithoutAReaderAndProgressReadsZero) {
    // The copy checks the library first, then the address, then the book.
    EXPECT_EQ(testing::error_of(shelvix_kobo_sync_book(R"({"ip":" ","source":"local"})")),
              "not configured: no local library folder");
    EXPECT_EQ(testing::error_of(shelvix_kobo_sync_book(R"({"ip":" ","source":"local","local_dir":"/l"})")), "missing ip");
    EXPECT_EQ(testing::error_of(shelvix_kobo_sync_book(R"({"ip":"10.0.0.2","source":"local","local_dir":"/l","book_id":"7"})")),
              "missing book_id");
    EXPECT_EQ(take_text(shelvix_kobo_sync_progress()),
              R"({"ok":{"done":0,"t_auth_ms":0,"t_conn_ms":0,"t_xfer_ms":0,"total":0}})");
    // Runs that fail on the reader's side answer inside the data.
    EXPECT_EQ(testing::error_of(shelvix_kobo_run_command(R"({"ip":" \t","cmd":"true"})")), "missing ip");
    const char* bad_ip = R"({"ip":"kobo.local","cmd":"true","password":"pw","path":"/mnt/onboard/a.epub"})";
    EXPECT_EQ(testing::ok_of(shelvix_kobo_run_command(bad_ip)), (Json{{"code", -1}, {"output", "bad kobo ip: kobo.local"}}));
    EXPECT_EQ(testing::ok_of(shelvix_kobo_handoff_check(bad_ip)),
              (Json{{"code", -1}, {"installed", false}, {"output", "bad kobo ip: kobo.local"}}));
    EXPECT_EQ(testing::ok_of(shelvix_kobo_open_path(bad_ip)),
              (Json{{"code", -1}, {"message", "Failed to open on Kobo: bad kobo ip: kobo.local"}, {"status", "failed"}}));
    EXPECT_EQ(testing::error_of(shelvix_kobo_handoff_install(bad_ip)), "handoff install failed: bad kobo ip: kobo.local");
    EXPECT_EQ(testing::ok_of(shelvix_kobo_resolve_book(bad_ip)),
              (Json{{"code", -1},
                    {"message", "Kobo is sleeping or unreachable at kobo.local \u2014 press power button to wake.\n"
                                "bad kobo ip: kobo.local"},
                    {"status", "failed"}}));
    const ShelvixBytes cover = shelvix_fetch_cover("{}", "/x", 180, 240);
    EXPECT_EQ(cover.ptr, nullptr);
    EXPECT_EQ(cover.len, 0u);
}

}  // namespace
}  // namespace shelvix::ffi
