/*
 * Saves a variable's state, changes it and restores it on destruction, so objects for one name
 * must end in reverse order.
 */
#pragma once
// An environment variable set (or removed) for the lifetime of one object.

#include <stdlib.h>

#include <optional>
#include <string>

namespace shelvix::testing {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (const char* old = getenv(name_.c_str())) saved_ = old;
        if (value) setenv(name_.c_str(), value->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    // Empty when the variable was unset, as distinct from set to "".
    std::optional<std::string> saved_;
};

}  // namespace shelvix::testing
