// The look-up's own judgements: the wake run, the expected-path check's
// answer, and the JSON the boundary answers.

#include "kobo/open/resolution.h"

#include <gtest/gtest.h>

#include "kobo/open/resolve_book.h"

namespace shelvix::kobo::open {
namespace {

// No value means awake. "ok" counts in either case and anywhere in the text, but only together
// with exit code 0.
TEST(WakeCheck, AwakeOnlyWithACleanRunThatSaysOk) {
    // Common beginning of the sleep messages. Output that says something is added after a full
    // stop and a line feed; blank output gets ", then try again." and code 7 in place of the run's
    // 0.
    const std::string asleep = "Kobo is sleeping or unreachable at 10.0.0.2 \u2014 press power button to wake";
    struct Case {
        const char* name;
        ssh::CommandOutput ran;
        std::optional<LookupFailed> expected;
    };
    // A host key refusal must come back unchanged: the advice to press the power button would hide
    // the record that has to be mended.
    const std::string changed =
        "ssh connect failed: host key of 10.0.0.2 has changed: it presented a ssh-ed25519 key that differs from the "
        "ssh-ed25519 key recorded at the first connection (/data/kobo_host_keys.json); if the reader was reset, "
        "remove its entry there";
    // Three texts pass through without the sleep message: one that itself speaks of sleeping, a
    // failed login and a refused host key. The third value in the last case is the flag that marks
    // the refusal.
    const Case cases[] = {
        {"ok", {"ok", 0}, std::nullopt},
        {"upper case", {"OK", 0}, std::nullopt},
        {"ok inside other text", {"looks ok to me", 0}, std::nullopt},
        {"ok with a failed run", {"ok", 1}, LookupFailed{asleep + ".\nok", 1}},
        {"nothing said", {" \n", 0}, LookupFailed{asleep + ", then try again.", 7}},
        {"a reader that says it sleeps", {"device sleeping", 124}, LookupFailed{"device sleeping", 124}},
        {"something else", {"ssh connect failed: refused", -1}, LookupFailed{asleep + ".\nssh connect failed: refused", -1}},
        {"a failed login", {"SSH auth failed for 10.0.0.2 (password rejected)", 255},
         LookupFailed{"SSH auth failed for 10.0.0.2 (password rejected)", 255}},
        {"a refused host key", {changed, -1, true}, LookupFailed{changed, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(wake_failure(c.ran, "10.0.0.2"), c.expected) << c.name;
}

// The match is tied to the start of a line: noise on an earlier line does no harm, but a single
// leading space is enough to miss.
TEST(ExistsCheck, AnyLineThatBeginsWithExists) {
    EXPECT_TRUE(exists_check_found("exists:/mnt/onboard/a.epub"));
    EXPECT_TRUE(exists_check_found("noise\nexists:/mnt/onboard/a.epub\r\n"));
    EXPECT_FALSE(exists_check_found("missing"));
    EXPECT_FALSE(exists_check_found(" exists:/mnt/onboard/a.epub"));
    EXPECT_FALSE(exists_check_found(""));
}

// Keys come out in alphabetical order, and an absent path is written as null, not left out. The
// candidate's tier is not set here, so "exact" is its default.
TEST(ResolutionJson, KeysInOrderForEachStatus) {
    MatchCandidate candidate;
    candidate.path = "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub";
    candidate.title = "Dune";
    candidate.author = "Frank Herbert";
    // candidate_count is given separately from the list: 3 stands beside a single candidate.
    EXPECT_EQ(resolution_to_json(Found{std::nullopt, false, 3, {candidate}}).dump(),
              R"({"author_matched":false,"auto":null,"candidate_count":3,"candidates":[{"author":"Frank Herbert",)"
              R"("path":"/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub","tier":"exact","title":"Dune"}],)"
              R"("status":"found"})");
    EXPECT_EQ(resolution_to_json(Found{"/x.epub", true, 1, {}}).dump(),
              R"({"author_matched":true,"auto":"/x.epub","candidate_count":1,"candidates":[],"status":"found"})");
    EXPECT_EQ(resolution_to_json(Missing{"m", "/mnt/onboard/p", -1, 4}).dump(),
              R"({"candidate_count":4,"message":"m","predicted":"/mnt/onboard/p","size_bytes":-1,"status":"missing"})");
    EXPECT_EQ(resolution_to_json(LookupFailed{"f", 255}).dump(), R"({"code":255,"message":"f","status":"failed"})");
}

}  // namespace
}  // namespace shelvix::kobo::open
