/*
 * Holds JsonWriter to the exact text of to_json_text, which serves as the reference. write_value
 * walks a Json tree and replays it as writer calls, written does so for one value on a writer of
 * its own, and the tests compare the two texts. The last test covers the buffer instead: its
 * growth and its release to the caller.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json_text.h"

namespace shelvix {
namespace {

// Writes a JSON value with the writer, keys in the order the value keeps them
// (ascending), so the text can be held against to_json_text's.
void write_value(JsonWriter& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            out.begin_object();
            for (const auto& [name, member] : value.items()) {
                out.key(name);
                write_value(out, member);
            }
            out.end_object();
            break;
        case Json::value_t::array:
            out.begin_array();
            for (const Json& item : value) write_value(out, item);
            out.end_array();
            break;
        case Json::value_t::string: out.string(value.get_ref<const std::string&>()); break;
        case Json::value_t::number_integer: out.integer(value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out.unsigned_integer(value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out.number(value.get<double>()); break;
        case Json::value_t::boolean: out.boolean(value.get<bool>()); break;
        // Takes null, and any type without a case above.
        default: out.null(); break;
    }
}

// The text is copied out because the writer is gone once this returns.
std::string written(const Json& value) {
    JsonWriter out;
    write_value(out, value);
    return std::string(out.text());
}

TEST(JsonWriter, WritesWhatTheJsonLibraryWrites) {
    // The explicit lengths let a string hold a NUL: "nul\0inside" counts 3 + 1 + 6 = 10 bytes. The
    // 1.1f widened to double must show the double's own digits, 1.100000023841858, not 1.1.
    const Json cases[] = {
        Json::object(),
        Json::array(),
        Json::array({Json::array(), Json::object(), Json::array({1, 2})}),
        Json{{"b", 1}, {"a", Json::array({"x", nullptr, true, false})}, {"c", Json{{"d", Json::object()}}}},
        Json(std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f", 12)),
        Json(std::string("nul\0inside", 10)),
        Json("Les Mis\xC3\xA9rables \xE3\x83\x8E \xF0\x9F\x93\x9A"),
        Json(std::numeric_limits<std::int64_t>::min()),
        Json(std::numeric_limits<std::uint64_t>::max()),
        Json(-0.0),
        Json(2.0),
        Json(static_cast<double>(1.1f)),
        Json(1e21),
        Json(5e-324),
        Json(std::numeric_limits<double>::max()),
        Json(123456789012.5),
        Json(std::nan("")),
        Json(-std::numeric_limits<double>::infinity()),
    };
    for (const Json& value : cases) EXPECT_EQ(written(value), to_json_text(value)) << to_json_text(value);
}

TEST(JsonWriter, ReplacesIllFormedUtf8LikeTheJsonLibrary) {
    const std::string cases[] = {
        "bad \xFF byte", "cut \xE3\x83", "\xC0\xAF overlong", "\xED\xA0\x80 surrogate", "\x80\x80",
        "end \xF0\x9F\x93",
    };
    // The number of replacement characters for each broken sequence has to agree too, since whole
    // texts are compared.
    for (const std::string& text : cases) {
        JsonWriter out;
        out.string(text);
        EXPECT_EQ(out.text(), to_json_text(Json(text)));
    }
}

TEST(JsonWriter, ReleasedTextIsTheWholeTextNulTerminated) {
    JsonWriter out;
    out.begin_array();
    // Past the first buffer several times over, so it grows while written.
    const std::string long_text(10000, 'x');
    for (int i = 0; i < 50; ++i) out.string(long_text);
    out.end_array();
    // Copied before the release, after which the writer no longer holds the text.
    const std::string expected(out.text());
    char* text = out.release();
    // Building a string from the bare pointer stops at the first NUL, so a missing terminator
    // would show here.
    EXPECT_EQ(std::string(text), expected);
    // Each string takes 10000 + 2 quotes, and 49 commas and 2 brackets join them: 500100 + 51 =
    // 500151.
    EXPECT_EQ(expected.size(), 50 * 10003 + 1);
    std::free(text);
    EXPECT_TRUE(out.text().empty());
}

}  // namespace
}  // namespace shelvix
