#include "json_argument.h"

#include <gtest/gtest.h>

namespace shelvix::ffi {
namespace {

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
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_argument(c.text, kBadConfigJson);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message);
        EXPECT_EQ(parsed.error().find("hunter"), std::string::npos);
    }
    auto params = parse_json_argument("{", kBadParamsJson);
    ASSERT_FALSE(params);
    EXPECT_TRUE(params.error().starts_with("bad params json: ")) << params.error();
}

}  // namespace
}  // namespace shelvix::ffi
