#include "json_argument.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>

#include "frame.h"

namespace shelvix::ffi {
namespace {

// Reads the text like a plain pointer and leaves behind how far the reader has
// got, so a fault the handler finds (not the reader) can still be placed.
class TrackedChar {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChar(const char* at, const char** reached) : at_(at), reached_(reached) {}
    reference operator*() const { return *at_; }
    TrackedChar& operator++() {
        *reached_ = ++at_;
        return *this;
    }
    TrackedChar operator++(int) {
        TrackedChar before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedChar& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** reached_;
};

struct Place {
    std::size_t line;
    std::size_t column;
};

// Line and column (both from 1, columns in bytes, as the reader counts them)
// of the byte just before the offset.
Place place_before(std::string_view text, std::size_t offset) {
    const std::string_view read = text.substr(0, offset);
    const auto line_start = read.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    return {line, line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1};
}

// The reader's wording of a fault, without anything it quotes from the input:
// the number of an overflow, the token it stopped at, the control character met.
std::string fixed_fault_text(const nlohmann::detail::exception& fault, const std::string& last_token) {
    // Every syntax error is 101; the one other fault of JSON text is
    // out_of_range 406, "number overflow parsing '<the number>'".
    if (fault.id == 406) return "number overflow";
    if (fault.id != 101) return "unreadable value";

    // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while
    // parsing value - invalid literal; last read: 'h'; expected ..."
    std::string_view text = fault.what();
    const auto body = text.find(": ");
    if (body == std::string_view::npos) return "syntax error";
    text.remove_prefix(body + 2);

    constexpr std::string_view kQuote = "; last read: '";
    const auto quote = text.find(kQuote);
    std::string head(text.substr(0, quote));
    std::string_view tail;
    if (quote != std::string_view::npos) {
        // What follows the quoted token is the reader's own ("; expected ...").
        const std::string_view after = text.substr(quote + kQuote.size());
        if (after.starts_with(last_token) && after.substr(last_token.size()).starts_with('\'')) {
            tail = after.substr(last_token.size() + 1);
        }
    }
    constexpr std::string_view kControl = "control character";
    if (const auto control = head.find(kControl); control != std::string::npos) {
        head.replace(control + kControl.size(), std::string::npos, " must be escaped");
    }
    return head + std::string(tail);
}

// Builds the value like the ordinary parser, refuses values nested too deep
// (the writers and copies of nlohmann::json recurse, and a small thread stack
// ends long before the reader's limits), and keeps the first fault for a
// message of our own making.
class FaultRecorder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    FaultRecorder(Json& result, std::string_view text, const char* const& reached)
        : Base(result, false), text_(text), reached_(reached) {}

    bool start_object(std::size_t elements) { return deeper() && Base::start_object(elements); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) { return deeper() && Base::start_array(elements); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    // Long texts are noted for cutting where an answer quotes them (frame.h).
    bool string(Json::string_t& value) {
        note_caller_text(value);
        return Base::string(value);
    }
    bool key(Json::string_t& value) {
        note_caller_text(value);
        return Base::key(value);
    }

    // The reader passes its position_t, which knows line and column; the
    // byte-count form is the one the handler interface checks for.
    bool parse_error(const nlohmann::detail::position_t& position, const std::string& last_token,
                     const nlohmann::detail::exception& fault) {
        record(fixed_fault_text(fault, last_token), {position.lines_read + 1, position.chars_read_current_line});
        return false;
    }
    bool parse_error(std::size_t offset, const std::string& last_token, const nlohmann::detail::exception& fault) {
        record(fixed_fault_text(fault, last_token), place_before(text_, offset));
        return false;
    }

    // "syntax error while parsing value - unexpected end of input at line 1 column 6"
    std::string describe() const {
        if (!fault_) return "unreadable value";
        return *fault_ + " at line " + std::to_string(place_.line) + " column " + std::to_string(place_.column);
    }

private:
    bool deeper() {
        if (++depth_ <= kMaxJsonDepth) return true;
        // The reader has just read the bracket that opens one level too many.
        record("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
               place_before(text_, static_cast<std::size_t>(reached_ - text_.data())));
        return false;
    }

    void record(std::string fault, Place place) {
        if (fault_) return;
        fault_ = std::move(fault);
        place_ = place;
    }

    std::string_view text_;
    const char* const& reached_;
    std::size_t depth_ = 0;
    std::optional<std::string> fault_;
    Place place_{0, 0};
};

}  // namespace

Expected<Json, std::string> parse_json_argument(std::string_view text,
                                                std::string_view failure_prefix) {
    forget_caller_text(text);
    Json result;
    const char* reached = text.data();
    FaultRecorder recorder(result, text, reached);
    const bool parsed = Json::sax_parse(TrackedChar(text.data(), &reached),
                                        TrackedChar(text.data() + text.size(), &reached), &recorder,
                                        nlohmann::detail::input_format_t::json, true, false);
    if (!parsed) return fail(std::string(failure_prefix) + recorder.describe());
    return result;
}

}  // namespace shelvix::ffi
