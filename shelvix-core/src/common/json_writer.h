#pragma once
// Compact JSON written in one pass into one growing buffer, which can be handed
// over as a NUL-terminated C text without another copy. The text is the same
// as to_json_text's for the same value; keys go out in the order they are
// given, so callers give them in ascending byte order.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace shelvix {

class JsonWriter {
public:
    JsonWriter() = default;
    ~JsonWriter();
    JsonWriter(JsonWriter&& other) noexcept;
    JsonWriter& operator=(JsonWriter&& other) noexcept;
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Keys are the core's own names: plain ASCII with nothing to escape.
    void key(std::string_view name);

    void string(std::string_view text);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void boolean(bool value);
    void null();
    // Shortest text that reads back as the value, "2.0" for whole numbers;
    // null when not finite.
    void number(double value);

    std::string_view text() const { return {buffer_, size_}; }
    // The text, NUL-terminated, allocated with malloc; the writer is empty after.
    char* release();

private:
    void value_start();
    void open(char bracket);
    void close(char bracket);
    void reserve(std::size_t more);
    void put(char c) {
        reserve(1);
        buffer_[size_++] = c;
    }
    void put(std::string_view text);
    void escaped(std::string_view valid_utf8);
    template <class Integer>
    void decimal(Integer value);

    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    // Per open array or object: whether a member was written (so a comma goes
    // before the next one).
    std::vector<bool> filled_;
    bool after_key_ = false;
};

template <class Integer>
void JsonWriter::decimal(Integer value) {
    value_start();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace shelvix
