/*
 * Tests parse_json_argument, directly and through the entry functions, with malformed, too deeply
 * nested and secret-bearing JSON. The direct tests pin whole fault texts with line and column. The
 * fixture tests splice an awkward value into a library description and into search parameters,
 * pass both to entries, and compare the error or ok answer that comes back. The deep cases run on
 * a small stack, so unbounded recursion over an argument would crash the run and could not pass
 * unnoticed.
 */
#include "json_argument.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>

#include "data_home.h"
#include "entry_call.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

using testing::error_of;
using testing::ok_of;

TEST(JsonArgument, ParsesObjectsAndOtherValues) {
    auto object = parse_json_argument(R"({"source":"local","local_dir":"/x"})", kBadConfigJson);
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["local_dir"], "/x");
    auto array = parse_json_argument("[1, 2]", kBadConfigJson);
    ASSERT_TRUE(array);
    EXPECT_TRUE(array->is_array());
}

TEST(JsonArgument, FaultsNameLineAndColumnAndNeverQuoteTheInput) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1, and when the input ends early the place is one past its last byte: the
    // first text has 18 bytes, so column 19, and the empty text gives column 1. A newline starts
    // the count again. A bad literal is placed at the byte that breaks it, 9 for hunter2, but a
    // misplaced string at its closing quote: the stray "x" starts at 18 and is reported at 20.
    const Case cases[] = {
        {R"({"source":"local",)",
         "bad config json: syntax error while parsing object key - unexpected end of input; "
         "expected string literal at line 1 column 19"},
        {"",
         "bad config json: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal at line 1 column 1"},
        {"{\"user\":\"ann\",\n\"pass\":\"hunter2",
         "bad config json: syntax error while parsing value - invalid string: missing closing quote "
         "at line 2 column 16"},
        {R"({"pass":hunter2})",
         "bad config json: syntax error while parsing value - invalid literal at line 1 column 9"},
        {R"({"pass":1e400hunter})", "bad config json: number overflow at line 1 column 13"},
        {"{\"pass\":\"hunter\x01\"}",
         "bad config json: syntax error while parsing value - invalid string: control character "
         "must be escaped at line 1 column 16"},
        {R"({"pass":"hunter" "x"})",
         "bad config json: syntax error while parsing object - unexpected string literal; expected '}' "
         "at line 1 column 20"},
        {"[[\n[[]]", "bad config json: syntax error while parsing array - unexpected end of input; "
                     "expected ']' at line 2 column 5"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_argument(c.text, kBadConfigJson);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message);
        EXPECT_EQ(parsed.error().find("hunter"), std::string::npos);
    }
    // The constant passed in decides whether a fault speaks of config or params; the parser is the
    // same.
    auto params = parse_json_argument("{", kBadParamsJson);
    ASSERT_FALSE(params);
    EXPECT_TRUE(params.error().starts_with("bad params json: ")) << params.error();
}

// Runs the work on a thread with a 512 KiB stack, as small as a thread pool
// may give; a deep recursion over the argument ends it with SIGSEGV.
void on_small_stack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
    // the work through its argument. A pointer to the caller's std::function is enough, because
    // the join below keeps the caller waiting until the thread is done with it.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost key needs a value, hence the 1: objects(2) is {"a":{"a":1}}. Each opening takes
// five bytes, which the expected columns below rely on.
std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
}

// {"a":[{"a":[…1…]}]}: pairs of an object holding an array.
std::string by_turns(std::size_t pairs) {
    // A pair adds two levels and six opening bytes, so by_turns(32) is 64 levels deep.
    std::string text;
    for (std::size_t i = 0; i < pairs; ++i) text += R"({"a":[)";
    text += "1";
    for (std::size_t i = 0; i < pairs; ++i) text += "]}";
    return text;
}

// The arguments, parsed and checked before anything else, go through entries
// that copy and write them out again recursively.
class JsonArguments : public testing::DataHomeTest {
protected:
    // Members are initialised in the order declared, and the later ones are built from dir_ and
    // library_, so those two must stay first.
    testing::TempDir dir_;
    std::string library_ = testing::copy_fixture_library(dir_).string();
    std::string config_ = testing::local_config(library_);
    std::string dune_ = library_ + "/Frank Herbert/Dune (6)";

    // A valid description with the value under one more key.
    std::string config_holding(const std::string& value) const {
        // Drops the closing brace and carries the object on, so config_ must hold at least one key
        // and end in its brace. The value goes in as raw JSON text, which lets a test insert very
        // deep ones.
        return config_.substr(0, config_.size() - 1) + R"(,"x":)" + value + "}";
    }
};

TEST_F(JsonArguments, NestingDeeperThanTheLimitIsRefusedWhileReading) {
    const std::string prefix = config_holding("");
    // With an empty value the text has just the final brace after the value's place, so size minus
    // one is the number of bytes before the value, and its first byte has column at + 1.
    const std::size_t at = prefix.size() - 1;  // the value's first byte
    struct Case {
        const char* name;
        std::string value;
        std::size_t column;  // of the bracket that opens level 65; the description is level 1
    };
    // The value opens level 2, so level 65 is its 64th bracket. Arrays open one level per byte,
    // giving at + 64. For objects, 63 openings of 5 bytes come first. By turns, 31 pairs of 6
    // bytes come first, and the array bracket is the sixth byte of the 32nd pair. The 100,000-deep
    // values expect the same columns as those one level too deep: the place is where the limit is
    // crossed, however much follows.
    const Case cases[] = {
        {"arrays 100,000 deep", arrays(100000), at + 64},
        {"objects 100,000 deep", objects(100000), at + 63 * 5 + 1},
        {"arrays one level too deep", arrays(kMaxJsonDepth), at + 64},
        {"objects one level too deep", objects(kMaxJsonDepth), at + 63 * 5 + 1},
        {"objects and arrays by turns, one too deep", by_turns(32), at + 31 * 6 + 6},
    };
    for (const auto& c : cases) {
        const std::string config = config_holding(c.value);
        const std::string params = R"({"query":"dune","x":)" + c.value + "}";
        const std::string place = " at line 1 column " + std::to_string(c.column);
        on_small_stack([&] {
            const std::string deep = "nested deeper than 64 levels";
            EXPECT_EQ(error_of(shelvix_test_library(config.c_str())), "bad config json: " + deep + place) << c.name;
            EXPECT_EQ(error_of(shelvix_browse(config.c_str(), "authors", false, false)),
                      "bad config json: " + deep + place)
                << c.name;
            EXPECT_EQ(error_of(shelvix_probe_metadata_stale(config.c_str())), "bad config json: " + deep + place)
                << c.name;
            // A cover answer carries no message, so the refusal shows as a null pointer. The
            // result goes back to shelvix_free_bytes either way.
            const ShelvixBytes cover = shelvix_fetch_cover(config.c_str(), dune_.c_str(), 187, 240);
            EXPECT_EQ(cover.ptr, nullptr) << c.name;
            shelvix_free_bytes(cover);
            // The parameters' text sits 20 bytes in, the description's config_holding("") - 1.
            const std::string params_place = " at line 1 column " + std::to_string(c.column - at + 20);
            // The description is the valid one here, so the fault can come from the parameters
            // alone. For arrays the column is 64 + 20 = 84.
            EXPECT_EQ(error_of(shelvix_search(config_.c_str(), params.c_str())),
                      "bad params json: " + deep + params_place)
                << c.name;
        });
    }
}

TEST_F(JsonArguments, NestingUpToTheLimitIsRead) {
    // The description itself is the first level.
    const std::string arrays_config = config_holding(arrays(kMaxJsonDepth - 1));
    const std::string objects_config = config_holding(objects(kMaxJsonDepth - 1));
    const std::string params = R"({"series":"Dune","x":)" + objects(kMaxJsonDepth - 1) + "}";
    // The enclosing object plus kMaxJsonDepth - 1 levels inside it meet the limit exactly, and the
    // small stack must be enough for that depth.
    on_small_stack([&] {
        EXPECT_EQ(ok_of(shelvix_test_library(arrays_config.c_str())), (Json{{"books", 14}}));
        EXPECT_EQ(ok_of(shelvix_test_library(objects_config.c_str())), (Json{{"books", 14}}));
        const ShelvixBytes cover = shelvix_fetch_cover(objects_config.c_str(), dune_.c_str(), 187, 240);
        EXPECT_NE(cover.ptr, nullptr);
        shelvix_free_bytes(cover);
        EXPECT_EQ(ok_of(shelvix_search(config_.c_str(), params.c_str())).size(), 3u);
        // Not an object: read as parameters with every field empty.
        EXPECT_EQ(ok_of(shelvix_search(config_.c_str(), arrays(kMaxJsonDepth).c_str())).size(), 15u);
    });
}

TEST_F(JsonArguments, FaultsNeverQuoteAnyPartOfTheText) {
    const std::string long_secret = "Zebra7Quartz" + std::string(100000, 'q');
    struct Case {
        const char* name;
        std::string pass;  // the value of "pass", as JSON text
        std::string secret;
    };
    // The secret is the piece a careless message would repeat, often just part of the value: the
    // digits before an exponent, or the name U+001F for a control byte that stands raw in the
    // text.
    const Case cases[] = {
        {"number overflow", "31415926535e99999", "31415926535"},
        {"100,000-digit number", std::string(100000, '9'), "9999"},
        {"overflow with a fraction", "-2718281828.5e400", "2718281828"},
        {"bad literal", "trux", "trux"},
        {"bad number", "12.Zebra7Quartz", "12."},
        {"bad exponent", "6e+Zebra7Quartz", "6e+"},
        {"bad escape", R"("Zebra7Quartz\q")", "Zebra7Quartz"},
        {"bad \\u escape", R"("Zebra7Quartz\u12G4")", "Zebra7Quartz"},
        {"high surrogate alone", R"("Zebra7Quartz\uD800\u0041")", "Zebra7Quartz"},
        {"low surrogate first", R"("Zebra7Quartz\uDC00")", "Zebra7Quartz"},
        {"control character", "\"Zebra7Quartz\x1f\"", "U+001F"},
        {"no closing quote", R"("Zebra7Quartz)", "Zebra7Quartz"},
        {"100 KB string with a bad escape", "\"" + long_secret + "\\x\"", "Zebra7Quartz"},
        {"a second string", R"("a" "Zebra7Quartz")", "Zebra7Quartz"},
    };
    const auto ends_with_place = [](const std::string& message) {
        const auto at = message.rfind(" at line 1 column ");
        if (at == std::string::npos) return false;
        // The searched text is 18 characters long, so the view holds what follows it to the end of
        // the message. Anything after the digits makes the check fail.
        const std::string_view column = std::string_view(message).substr(at + 18);
        return !column.empty() && std::all_of(column.begin(), column.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const auto& c : cases) {
        const std::string config = R"({"source":"smb","host":"nas","pass":)" + c.pass + "}";
        const std::string params = R"({"query":)" + c.pass + "}";
        for (const std::string& message : {error_of(shelvix_test_library(config.c_str())),
                                           error_of(shelvix_search(config_.c_str(), params.c_str()))}) {
            EXPECT_EQ(message.find(c.secret), std::string::npos) << c.name << ": " << message;
            // The length limit also catches quoting that leaves the secret out, such as the long
            // run of q behind Zebra7Quartz.
            EXPECT_LT(message.size(), 200u) << c.name;
            EXPECT_TRUE(ends_with_place(message)) << c.name << ": " << message;
            EXPECT_TRUE(message.starts_with("bad config json: ") || message.starts_with("bad params json: "))
                << c.name << ": " << message;
        }
    }
}

}  // namespace
}  // namespace shelvix::ffi
