/*
 * Checks the frame that every boundary function shares: how replies become JSON envelopes, how
 * text arguments are decoded, how exceptions turn into errors, and how long messages are cut. The
 * first tests call the helpers directly. The FrameEntries tests go through the exported functions
 * and see the same rules from outside, mostly with input that is refused before a reader is
 * contacted. The last test covers cut_quotes, which finds pieces of the caller's texts inside a
 * finished message and shortens only those.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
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
    // The panic text is fixed and takes no detail from the failure.
    EXPECT_EQ(panic_envelope(), R"({"error":"internal panic"})");
}

// Two limits are at work: 2,000 characters for a whole message and 300 for a value quoted in one.
// The ellipsis comes on top, so a cut message has 2,001 characters.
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
    // The rows sit on both sides of each limit. Lengths are counted in characters: 2,001 two-byte
    // ones lose a single character, although they take 4,002 bytes.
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
    // The 1,999 letters and the accented one make exactly 2,000 characters, so the bad byte and
    // all after it fall to the cut.
    EXPECT_EQ(envelope["error"], times(1999, "x") + e_acute + "\u2026");
}

TEST(Frame, TextArgumentsAreDecodedLossily) {
    EXPECT_EQ(*arg_string("plain"), "plain");
    // The byte that is no UTF-8 becomes U+FFFD, and the text around it is kept.
    EXPECT_EQ(*arg_string("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(arg_string(nullptr).error(), "null string argument");
    // One null fails the whole list; the texts around it are not handed on.
    auto stopped = arg_strings({"first", nullptr, "third"});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "null string argument");
}

TEST(Frame, FailuresNeverCrossTheBoundary) {
    // The exception's own text does not reach the caller.
    EXPECT_EQ(take_text(run_entry([]() -> Reply { throw std::logic_error("broken invariant"); })),
              R"({"error":"internal panic"})");
    // A thrown value that is no std::exception has to be caught as well.
    EXPECT_EQ(take_text(run_entry([]() -> Reply { throw 42; })), R"({"error":"internal panic"})");
    // A failure that is returned, not thrown, keeps its message.
    EXPECT_EQ(take_text(run_entry([]() -> Reply { return fail(std::string("reported")); })),
              R"({"error":"reported"})");
}

TEST(Frame, VersionAndTheReleaseFunctions) {
    EXPECT_EQ(take_text(shelvix_version()), R"({"ok":{"version":"0.1.0"}})");
    shelvix_free_string(nullptr);
    shelvix_free_bytes(ShelvixBytes{nullptr, 0});
    // A null pointer is left alone whatever length comes with it.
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
    // Library and address are in order here, so the book is what fails: the id given as the text
    // "7" counts as missing.
    EXPECT_EQ(testing::error_of(shelvix_kobo_sync_book(R"({"ip":"10.0.0.2","source":"local","local_dir":"/l","book_id":"7"})")),
              "missing book_id");
    // The copies above were all refused, so none has left any progress behind.
    EXPECT_EQ(take_text(shelvix_kobo_sync_progress()),
              R"({"ok":{"done":0,"t_auth_ms":0,"t_conn_ms":0,"t_xfer_ms":0,"total":0}})");
    // An address of nothing but blanks and tabs counts as none at all.
    EXPECT_EQ(testing::error_of(shelvix_kobo_run_command(R"({"ip":" \t","cmd":"true"})")), "missing ip");
    const ShelvixBytes cover = shelvix_fetch_cover("{}", "/x", 180, 240);
    EXPECT_EQ(cover.ptr, nullptr);
    EXPECT_EQ(cover.len, 0u);
}

// An address that cannot be a reader's is refused before any job runs, with
// its first characters only: every message of the jobs would quote it whole.
TEST_F(FrameEntries, AnAddressThatIsNoReadersIsRefusedWithItsFirstCharacters) {
    using Entry = char* (*)(const char*);
    const std::pair<const char*, Entry> entries[] = {
        {"check", shelvix_kobo_handoff_check},    {"install", shelvix_kobo_handoff_install},
        {"run", shelvix_kobo_run_command},        {"open", shelvix_kobo_open_path},
        {"look-up", shelvix_kobo_resolve_book},   {"copy", shelvix_kobo_sync_book},
    };
    // Holds what each of the six entries needs, so that the address is the only thing left to
    // refuse.
    const auto params = [](const std::string& ip) {
        return to_json_text(Json{{"ip", ip}, {"cmd", "true"}, {"password", "pw"}, {"path", "/mnt/onboard/a.epub"},
                                 {"source", "local"}, {"local_dir", "/l"}, {"book_id", 7}, {"title", "Dune"}});
    };
    const std::string huge(1 << 20, '9');
    struct Case {
        std::string ip;
        std::string message;
    };
    // Addresses are quoted as given, so the leading blank shows up as a second one after the
    // colon. In the last row the 8 characters of the address and 292 of its blanks make up the 300
    // that are kept.
    const Case cases[] = {
        {"kobo.local", "bad kobo ip: kobo.local"},
        {"10.0.0.2:22", "bad kobo ip: 10.0.0.2:22"},
        {" 10.0.0.2", "bad kobo ip:  10.0.0.2"},
        {"::1", "bad kobo ip: ::1"},
        {huge, "bad kobo ip: " + huge.substr(0, 300) + "\u2026"},
        {"10.0.0.2" + std::string(1 << 20, ' '), "bad kobo ip: 10.0.0.2" + std::string(292, ' ') + "\u2026"},
    };
    for (const auto& [name, entry] : entries) {
        for (const auto& c : cases) {
            const std::string text = take_text(entry(params(c.ip).c_str()));
            // The longest reply expected is 328 bytes: 12 of envelope, 13 of message, 300 quoted
            // characters and 3 bytes of ellipsis.
            EXPECT_LT(text.size(), 1024u) << name << ": " << text.substr(0, 100);
            EXPECT_EQ(text, to_json_text(Json{{"error", c.message}})) << name << ": " << text.substr(0, 100);
        }
    }
}

// What the jobs quote of the caller's texts in their messages is cut, in
// "ok" data as in errors, wherever the job put it.
TEST_F(FrameEntries, JobMessagesQuoteTheCallersTextsOnlyInPart) {
    // The 300 characters kept of this path are "/etc/" and 295 letters.
    const std::string path = "/etc/" + std::string(1 << 20, 'p');
    const Json opened = testing::ok_of(
        shelvix_kobo_open_path(to_json_text(Json{{"ip", "127.0.0.1"}, {"path", path}}).c_str()));
    // The job reports its refusal as "ok" data with a failed status, so cutting the texts of error
    // envelopes alone would miss this message.
    EXPECT_EQ(opened, (Json{{"code", 1},
                            {"message", "Not a book on the Kobo's storage: " + path.substr(0, 300) + "\u2026"},
                            {"status", "failed"}}));
}

TEST(Frame, QuotesOfCallerTextsAreCutToTheirFirstCharacters) {
    const auto times = [](std::size_t n, const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += text;
        return out;
    };
    const std::string e_acute = "\xC3\xA9";
    const std::string iota = "\xC9\xA9";  // ends in the same byte as e_acute
    // Texts in which no block is like another.
    std::string varied;
    for (int i = 0; varied.size() < 5000; ++i) varied += std::to_string(i * 7919) + ",";
    // Another factor and another separator, so that this text is not taken for a part of the first
    // one.
    std::string other;
    for (int i = 0; other.size() < 3000; ++i) other += std::to_string(i * 104729) + ";";
    // Mixes one-byte and two-byte characters, so that counting bytes would cut in a different
    // place than counting characters.
    std::string accented;
    for (int i = 0; accented.size() < 2000; ++i) accented += std::to_string(i * 7919) + e_acute;
    // The message that quotes this folder holds its first slash and the 1,998 characters after it,
    // a run of 1,999. That is cut to the first 300, slash included, and the file name behind it
    // stays.
    const std::string dir = "/" + varied.substr(0, 2000) + "/";
    const std::string other_dir = "/" + other + "/";
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> callers;
        std::string cut;
    };
    // Only the caller's text is shortened: the words around it stay whole, a text of exactly 300
    // characters is left alone, and each repeat is cut by itself. With no caller texts even a long
    // message passes unchanged.
    const Case cases[] = {
        {"no caller text", "no such book: " + varied, {}, "no such book: " + varied},
        {"whole", "at " + varied + " now", {varied}, "at " + varied.substr(0, 300) + "\u2026 now"},
        {"300 characters stay", "at " + varied.substr(0, 300) + ".", {varied}, "at " + varied.substr(0, 300) + "."},
        {"301 characters", "at " + varied.substr(0, 301) + ".", {varied}, "at " + varied.substr(0, 300) + "\u2026."},
        // The folder without its slashes, as the core writes it into a location.
        {"a part from its middle", "smb://nas/" + dir.substr(1, 1998) + "/metadata.db", {dir},
         "smb://nas" + dir.substr(0, 300) + "\u2026/metadata.db"},
        {"twice", varied + " or " + varied, {varied},
         varied.substr(0, 300) + "\u2026 or " + varied.substr(0, 300) + "\u2026"},
        {"two texts", "copy " + varied + " to " + other_dir, {varied, other_dir},
         "copy " + varied.substr(0, 300) + "\u2026 to " + other_dir.substr(0, 300) + "\u2026"},
        {"one letter repeated", "ip " + std::string(1 << 20, 'x') + "!", {std::string(1 << 20, 'x')},
         "ip " + std::string(300, 'x') + "\u2026!"},
        {"by characters", "title " + times(400, e_acute), {times(400, e_acute)},
         "title " + times(300, e_acute) + "\u2026"},
        {"one character repeated", times(401, e_acute), {iota + times(400, e_acute)},
         times(300, e_acute) + "\u2026"},
        // The shared bytes begin inside a character: it is kept whole, uncut.
        {"from inside a character", e_acute + accented, {iota + accented},
         e_acute + utf8::truncate_chars(accented, 300) + "\u2026"},
        {"a caller text of 300 bytes", "at " + varied.substr(0, 300), {varied.substr(0, 300)},
         "at " + varied.substr(0, 300)},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_quotes(c.message, c.callers), c.cut) << c.name;
}

}  // namespace
}  // namespace shelvix::ffi
