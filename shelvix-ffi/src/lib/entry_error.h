#pragma once

#include <stdexcept>
#include <string>

namespace shelvix::ffi {

// A failure an entry reports with its own message, where a plain error value
// cannot be returned. Anything else that escapes an entry is "internal panic".
class EntryError : public std::runtime_error {
public:
    explicit EntryError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace shelvix::ffi
