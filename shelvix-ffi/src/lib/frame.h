#pragma once
// What every entry shares: reading text arguments, the JSON envelope, and
// catching every failure before it can cross the boundary.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "common/json_text.h"
#include "common/json_writer.h"
#include "shelvix_ffi.h"

namespace shelvix::ffi {

// An entry's outcome: the "ok" data or the "error" message.
using Reply = Expected<Json, std::string>;

// An "ok" envelope whose data is written straight into the text the entry
// returns: large row lists never exist as a JSON value or a second copy.
class OkEnvelope {
public:
    OkEnvelope();
    // Where the data goes: exactly one JSON value.
    JsonWriter& data() { return out_; }
    // The finished envelope as core-allocated text.
    char* release();

private:
    JsonWriter out_;
};
using WrittenReply = Expected<OkEnvelope, std::string>;

// The bytes up to the NUL as UTF-8, every ill-formed sequence replaced by
// U+FFFD; NULL fails with "null string argument".
Expected<std::string, std::string> arg_string(const char* text);

// Reads the arguments in order; the first NULL ends the reading.
Expected<std::vector<std::string>, std::string> arg_strings(std::initializer_list<const char*> texts);

// Caller text quoted in a message: its first kMaxQuotedChars characters,
// followed by "…" when it was longer. Texts arrive in any size, and messages
// end up in the GUI's error log.
inline constexpr std::size_t kMaxQuotedChars = 300;
std::string quoted_value(std::string_view value);

std::string ok_envelope(const Json& data);
// A message longer than kMaxMessageChars characters is cut there, with "…",
// whatever it quotes.
inline constexpr std::size_t kMaxMessageChars = 2000;
std::string error_envelope(const std::string& message);
std::string panic_envelope();

// Runs an entry's work and hands back its envelope as core-allocated text.
// Failures that are not reported errors become {"error":"internal panic"}.
template <class Work>
char* run_entry(Work&& work) noexcept;

char* to_c_text(const std::string& envelope) noexcept;
char* reply_text(const Reply& reply) noexcept;
char* reply_text(WrittenReply&& reply) noexcept;
char* failure_text(std::exception_ptr failure) noexcept;

template <class Work>
char* run_entry(Work&& work) noexcept {
    try {
        return reply_text(work());
    } catch (...) {
        return failure_text(std::current_exception());
    }
}

}  // namespace shelvix::ffi
