#include "json_argument.h"

#include <cstdio>

namespace shelvix::ffi {
namespace {

// Builds the value like the ordinary parser, but keeps the first fault for a
// message of our own making.
class FaultRecorder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit FaultRecorder(Json& result) : Base(result, false) {}

    bool parse_error(std::size_t, const std::string& last_token,
                     const nlohmann::detail::exception& fault) {
        message_ = fault.what();
        last_token_ = last_token;
        return false;
    }

    // "syntax error while parsing value - unexpected end of input at line 1 column 6"
    std::string describe() const {
        std::string message = message_;
        // The token the reader stopped at may hold a secret: drop the quote of it.
        const std::string quoted = "; last read: '" + last_token_ + "'";
        if (const auto at = message.find(quoted); at != std::string::npos) {
            message.erase(at, quoted.size());
        }
        unsigned long line = 0, column = 0;
        const auto position = message.find("parse error at line ");
        std::string fault = message;
        if (position != std::string::npos &&
            std::sscanf(message.c_str() + position, "parse error at line %lu, column %lu", &line,
                        &column) == 2) {
            if (const auto colon = message.find(": ", position); colon != std::string::npos) {
                fault = message.substr(colon + 2);
            }
            return fault + " at line " + std::to_string(line) + " column " + std::to_string(column);
        }
        // Faults without a position (such as a bad first byte) keep the reader's text.
        if (const auto bracket = fault.find("] "); bracket != std::string::npos) {
            fault = fault.substr(bracket + 2);
        }
        return fault;
    }

private:
    std::string message_;
    std::string last_token_;
};

}  // namespace

Expected<Json, std::string> parse_json_argument(std::string_view text,
                                                std::string_view failure_prefix) {
    Json result;
    FaultRecorder recorder(result);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &recorder,
                                        nlohmann::detail::input_format_t::json, true, false);
    if (!parsed) return fail(std::string(failure_prefix) + recorder.describe());
    return result;
}

}  // namespace shelvix::ffi
