/*
 * Builds compact JSON text directly in one growing C-heap buffer, without a document tree.
 * Containers, keys and values share value_start, which places commas from two pieces of state:
 * filled_, with one flag per open container, and after_key_, set between a key and its value.
 * Callers supply the structure: each open needs its close, and each key in an object is followed
 * by one value. At the end release hands over the buffer and leaves the writer empty.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "common/json_text.h"
#include "common/utf8.h"

namespace shelvix {
namespace {

// Doubled until the text fits: a first request for 10000 bytes gets 16384.
constexpr std::size_t kFirstCapacity = 4096;

// The escapes JSON has a short form for; other control characters go as \u00XX.
char short_escape(unsigned char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\t': return 't';
        case '\n': return 'n';
        case '\f': return 'f';
        case '\r': return 'r';
        default: return 0;
    }
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

JsonWriter::~JsonWriter() { std::free(buffer_); }

// The source is left with a null buffer, so its destructor frees nothing.
JsonWriter::JsonWriter(JsonWriter&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      filled_(std::move(other.filled_)),
      after_key_(std::exchange(other.after_key_, false)) {}

JsonWriter& JsonWriter::operator=(JsonWriter&& other) noexcept {
    // Without this test, self-assignment would free the very buffer it is about to keep.
    if (this != &other) {
        std::free(buffer_);
        buffer_ = std::exchange(other.buffer_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        filled_ = std::move(other.filled_);
        after_key_ = std::exchange(other.after_key_, false);
    }
    return *this;
}

void JsonWriter::reserve(std::size_t more) {
    if (size_ + more <= capacity_) return;
    std::size_t capacity = capacity_ ? capacity_ : kFirstCapacity;
    while (capacity < size_ + more) capacity *= 2;
    // Large buffers are moved by remapping their pages, not by copying them.
    char* grown = static_cast<char*>(std::realloc(buffer_, capacity));
    // A failed realloc leaves the old block untouched and still owned by buffer_, so the
    // destructor can free it.
    if (!grown) throw std::bad_alloc();
    buffer_ = grown;
    capacity_ = capacity;
}

void JsonWriter::put(std::string_view text) {
    reserve(text.size());
    std::memcpy(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
}

void JsonWriter::value_start() {
    // key() has already dealt with the comma, so the value following it adds none.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!filled_.empty()) {
        // For [1,2] the flag is false at 1, which sets it, and true at 2, which therefore gets a
        // comma. At top level there is no flag and no comma.
        if (filled_.back()) put(',');
        filled_.back() = true;
    }
}

void JsonWriter::open(char bracket) {
    value_start();
    put(bracket);
    // Pushed only after value_start, so that any comma is judged by the parent container's flag.
    filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
    // Needs a matching open: popping an empty stack is undefined.
    filled_.pop_back();
    put(bracket);
}

void JsonWriter::key(std::string_view name) {
    value_start();
    // Two quotes and the colon. The name is copied as it stands, so it must be valid UTF-8 and
    // need no escaping.
    reserve(name.size() + 3);
    buffer_[size_++] = '"';
    std::memcpy(buffer_ + size_, name.data(), name.size());
    size_ += name.size();
    buffer_[size_++] = '"';
    buffer_[size_++] = ':';
    after_key_ = true;
}

void JsonWriter::escaped(std::string_view text) {
    // Worst case: every byte a six-character \u escape, plus the quotes.
    reserve(text.size() * 6 + 2);
    // The raw pointer stays valid because the single reserve above covers the worst case; size_
    // catches up at the end.
    char* out = buffer_ + size_;
    *out++ = '"';
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (!needs_escape(c)) {
            *out++ = byte;
            continue;
        }
        *out++ = '\\';
        if (const char letter = short_escape(c)) {
            *out++ = letter;
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0xF];
        }
    }
    *out++ = '"';
    size_ = static_cast<std::size_t>(out - buffer_);
}

void JsonWriter::string(std::string_view text) {
    value_start();
    if (utf8::is_valid(text)) {
        escaped(text);
    } else {
        // Ill-formed UTF-8 is rare (texts from the database are checked when
        // read); the JSON library's own replacement keeps the text identical.
        put(to_json_text(Json(std::string(text))));
    }
}

void JsonWriter::integer(std::int64_t value) { decimal(value); }

void JsonWriter::unsigned_integer(std::uint64_t value) { decimal(value); }

void JsonWriter::boolean(bool value) {
    value_start();
    put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::null() {
    value_start();
    put(std::string_view("null"));
}

void JsonWriter::number(double value) {
    // JSON has no NaN or infinity. This comes before value_start because null() calls it itself,
    // and a second call could add a stray comma.
    if (!std::isfinite(value)) return null();
    value_start();
    // The JSON library's own shortest form, so the text matches to_json_text's.
    char digits[64];
    const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

char* JsonWriter::release() {
    // The terminator counts towards size_, so the shrink below keeps it.
    put('\0');
    // Hands back the spare room of the last doubling.
    char* text = static_cast<char*>(std::realloc(buffer_, size_));
    // When shrinking fails the old block is still valid, merely larger.
    if (!text) text = buffer_;
    // Ownership passes to the caller, who must release the text with std::free.
    buffer_ = nullptr;
    size_ = capacity_ = 0;
    filled_.clear();
    after_key_ = false;
    return text;
}

}  // namespace shelvix
