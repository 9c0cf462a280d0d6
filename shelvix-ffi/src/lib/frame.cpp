#include "frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <unordered_map>

#include "common/utf8.h"
#include "entry_error.h"

namespace shelvix::ffi {
namespace {

thread_local std::vector<std::string>* noted_texts = nullptr;

const std::vector<std::string>& caller_texts() {
    static const std::vector<std::string> none;
    return noted_texts ? *noted_texts : none;
}

// Every shared stretch of more than kMaxQuotedChars bytes holds at least one
// whole block of the caller text that starts at a multiple of kBlock, so the
// blocks at those offsets are all that must be looked for.
constexpr std::size_t kBlock = kMaxQuotedChars / 2;
constexpr std::uint64_t kBase = 1099511628211ULL;
// Blocks of one caller text with the same content, as in a text of one
// repeated letter, are looked at no more than this many times each.
constexpr std::size_t kOffsetsPerHash = 4;

std::uint64_t block_hash(std::string_view block) {
    std::uint64_t hash = 0;
    for (const unsigned char c : block) hash = hash * kBase + c;
    return hash;
}

struct Stretch {
    std::size_t begin;
    std::size_t end;
};

// The stretches of text longer than kMaxQuotedChars bytes that are copies of
// parts of source, in order and apart.
std::vector<Stretch> shared_stretches(std::string_view text, std::string_view source) {
    std::vector<Stretch> found;
    if (text.size() <= kMaxQuotedChars || source.size() <= kMaxQuotedChars) return found;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> blocks;
    for (std::size_t at = 0; at + kBlock <= source.size(); at += kBlock) {
        auto& offsets = blocks[block_hash(source.substr(at, kBlock))];
        if (offsets.size() < kOffsetsPerHash) offsets.push_back(at);
    }
    std::uint64_t top = 1;  // kBase to the power kBlock - 1
    for (std::size_t i = 1; i < kBlock; ++i) top *= kBase;

    std::size_t at = 0;
    std::uint64_t hash = block_hash(text.substr(0, kBlock));
    while (at + kBlock <= text.size()) {
        Stretch longest{at, at};
        if (const auto hit = blocks.find(hash); hit != blocks.end()) {
            for (const std::size_t offset : hit->second) {
                if (text.compare(at, kBlock, source, offset, kBlock) != 0) continue;
                std::size_t before = 0;
                while (before < at && before < offset && text[at - before - 1] == source[offset - before - 1]) ++before;
                std::size_t after = kBlock;
                while (at + after < text.size() && offset + after < source.size() &&
                       text[at + after] == source[offset + after]) {
                    ++after;
                }
                if (after + before > longest.end - longest.begin) longest = {at - before, at + after};
            }
        }
        // A long stretch is kept, and so is one that goes on where the last
        // one ended: in a text of repeated parts the first match may lie at
        // another place of the caller text, whose end comes too soon. The
        // search goes on with the last block of what was found, which finds
        // such a continuation; a short stretch is only passed over (one that
        // goes on further holds later blocks that find it).
        std::size_t next = at + 1;
        if (longest.end > at) {
            if (!found.empty() && longest.begin <= found.back().end) {
                found.back().end = std::max(found.back().end, longest.end);
            } else if (longest.end - longest.begin > kMaxQuotedChars) {
                found.push_back(longest);
            }
            next = std::max(next, longest.end - kBlock + 1);
        }
        if (next != at + 1) {
            at = next;
            if (at + kBlock <= text.size()) hash = block_hash(text.substr(at, kBlock));
            continue;
        }
        if (at + kBlock < text.size()) {
            hash = (hash - static_cast<unsigned char>(text[at]) * top) * kBase +
                   static_cast<unsigned char>(text[at + kBlock]);
        }
        ++at;
    }
    return found;
}

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

EntryCall::EntryCall() noexcept : outer_(noted_texts) { noted_texts = &texts_; }

EntryCall::~EntryCall() { noted_texts = outer_; }

void note_caller_text(std::string_view text) {
    if (noted_texts && text.size() > kMaxQuotedChars) noted_texts->emplace_back(text);
}

void forget_caller_text(std::string_view text) {
    if (!noted_texts || text.size() <= kMaxQuotedChars) return;
    const auto noted = std::find(noted_texts->rbegin(), noted_texts->rend(), text);
    if (noted != noted_texts->rend()) noted_texts->erase(std::next(noted).base());
}

std::string cut_quotes(std::string text, const std::vector<std::string>& sources) {
    // The stretches of every caller text in the text as it came, joined where
    // they meet or overlap: a value is noted both in the JSON text and alone.
    std::vector<Stretch> stretches;
    for (const std::string& source : sources) {
        for (const Stretch& stretch : shared_stretches(text, source)) stretches.push_back(stretch);
    }
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
    std::vector<Stretch> joined;
    for (const Stretch& stretch : stretches) {
        if (!joined.empty() && stretch.begin <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, stretch.end);
        } else {
            joined.push_back(stretch);
        }
    }
    // From the end, so that the places of earlier stretches stay where they were.
    for (auto stretch = joined.rbegin(); stretch != joined.rend(); ++stretch) {
        std::size_t begin = stretch->begin;
        std::size_t end = stretch->end;
        // Whole characters only: the bytes around a cut stay as they were.
        while (begin < end && continues_character(text[begin])) ++begin;
        while (end > begin && end < text.size() && continues_character(text[end])) --end;
        const std::string_view quoted = std::string_view(text).substr(begin, end - begin);
        std::string kept = utf8::shorten(utf8::sanitize(quoted), kMaxQuotedChars);
        if (kept != quoted) text.replace(begin, end - begin, kept);
    }
    return text;
}

Expected<std::string, std::string> arg_string(const char* text) {
    if (!text) return fail(std::string("null string argument"));
    std::string read = utf8::sanitize(text);
    note_caller_text(read);
    return read;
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
    return to_json_text(Json{{"error", cut_to(cut_quotes(message, caller_texts()), kMaxMessageChars)}});
}

std::string panic_envelope() { return R"({"error":"internal panic"})"; }

char* to_c_text(const std::string& envelope) noexcept {
    char* text = static_cast<char*>(std::malloc(envelope.size() + 1));
    if (!text) std::abort();  // out of memory ends the process
    std::memcpy(text, envelope.c_str(), envelope.size() + 1);
    return text;
}

namespace {

// The data's texts that carry messages, cut where they quote the caller. The
// data is copied only when one of them is cut.
std::string ok_envelope_cut(const Json& data) {
    const std::vector<std::string>& texts = caller_texts();
    if (texts.empty() || !data.is_object()) return ok_envelope(data);
    std::optional<Json> cut;
    for (const char* key : {"message", "output"}) {
        const auto found = data.find(key);
        if (found == data.end() || !found->is_string()) continue;
        const std::string& text = found->get_ref<const std::string&>();
        std::string kept = cut_quotes(text, texts);
        if (kept == text) continue;
        if (!cut) cut = data;
        (*cut)[key] = std::move(kept);
    }
    return ok_envelope(cut ? *cut : data);
}

}  // namespace

char* reply_text(const Reply& reply) noexcept {
    try {
        return to_c_text(reply ? ok_envelope_cut(*reply) : error_envelope(reply.error()));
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
