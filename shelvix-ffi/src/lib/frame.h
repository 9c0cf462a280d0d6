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

// The messages of an answer are built deep in the core, from whatever the
// caller sent: a folder, a host, a title. Rather than trust each of them to
// cut what it quotes, the frame cuts on the way out every stretch of more
// than kMaxQuotedChars characters that a message shares with a text the entry
// was given: to its first kMaxQuotedChars characters, followed by "…". The
// texts are noted while an entry of run_entry reads its arguments, on its
// calling thread: arg_string notes each text argument, parse_json_argument
// the keys and strings of a JSON text in its place. The messages are the
// error envelope's and the "message" and "output" texts of "ok" data.
class EntryCall {
public:
    EntryCall() noexcept;
    ~EntryCall();
    EntryCall(const EntryCall&) = delete;
    EntryCall& operator=(const EntryCall&) = delete;

private:
    std::vector<std::string> texts_;
    std::vector<std::string>* outer_;
};

// Keeps a copy of a text longer than kMaxQuotedChars bytes for the running
// entry; does nothing outside one.
void note_caller_text(std::string_view text);
// Drops the latest note of this text: a JSON text read as its values, each
// noted alone, so that a cut never takes the quotation marks around one.
void forget_caller_text(std::string_view text);

// The text with every stretch of more than kMaxQuotedChars characters that it
// shares with one of the caller texts cut as above.
std::string cut_quotes(std::string text, const std::vector<std::string>& caller_texts);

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
    const EntryCall call;
    try {
        return reply_text(work());
    } catch (...) {
        return failure_text(std::current_exception());
    }
}

}  // namespace shelvix::ffi
