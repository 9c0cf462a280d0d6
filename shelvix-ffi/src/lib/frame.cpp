#include "frame.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/utf8.h"
#include "entry_error.h"

namespace shelvix::ffi {

Expected<std::string, std::string> arg_string(const char* text) {
    if (!text) return fail(std::string("null string argument"));
    return utf8::sanitize(text);
}

Expected<std::vector<std::string>, std::string> arg_strings(std::initializer_list<const char*> texts) {
    std::vector<std::string> read;
    for (const char* text : texts) {
        auto one = arg_string(text);
        if (!one) return fail(std::move(one).error());
        read.push_back(std::move(*one));
    }
    return read;
}

namespace {

std::string cut_to(std::string_view text, std::size_t max_chars) {
    if (text.size() <= max_chars) return std::string(text);  // no more characters than bytes
    return utf8::shorten(utf8::sanitize(text), max_chars);
}

}  // namespace

std::string quoted_value(std::string_view value) { return cut_to(value, kMaxQuotedChars); }

std::string ok_envelope(const Json& data) { return to_json_text(Json{{"ok", data}}); }

std::string error_envelope(const std::string& message) {
    return to_json_text(Json{{"error", cut_to(message, kMaxMessageChars)}});
}

std::string panic_envelope() { return R"({"error":"internal panic"})"; }

char* to_c_text(const std::string& envelope) noexcept {
    char* text = static_cast<char*>(std::malloc(envelope.size() + 1));
    if (!text) std::abort();  // out of memory ends the process
    std::memcpy(text, envelope.c_str(), envelope.size() + 1);
    return text;
}

char* reply_text(const Reply& reply) noexcept {
    try {
        return to_c_text(reply ? ok_envelope(*reply) : error_envelope(reply.error()));
    } catch (...) {
        return failure_text(std::current_exception());
    }
}

OkEnvelope::OkEnvelope() {
    out_.begin_object();
    out_.key("ok");
}

char* OkEnvelope::release() {
    out_.end_object();
    return out_.release();
}

char* reply_text(WrittenReply&& reply) noexcept {
    try {
        return reply ? reply->release() : to_c_text(error_envelope(reply.error()));
    } catch (...) {
        return failure_text(std::current_exception());
    }
}

char* failure_text(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const EntryError& reported) {
        try {
            return to_c_text(error_envelope(reported.what()));
        } catch (...) {
        }
    } catch (...) {
    }
    return to_c_text(panic_envelope());
}

}  // namespace shelvix::ffi

extern "C" {

void shelvix_free_string(char* s) { std::free(s); }

void shelvix_free_bytes(ShelvixBytes buf) {
    if (buf.ptr && buf.len) std::free(buf.ptr);
}

char* shelvix_version(void) { return shelvix::ffi::to_c_text(R"({"ok":{"version":"0.1.0"}})"); }

}
