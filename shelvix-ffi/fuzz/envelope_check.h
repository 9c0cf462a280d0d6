#pragma once
// The boundary's promise, checked on every answer: JSON holding one object
// with the single key "ok" or "error". "internal panic" stands for an
// exception no entry expected, and counts as a finding too.

#include <cstdlib>
#include <string_view>

#include "common/json_text.h"
#include "shelvix_ffi.h"

namespace shelvix::fuzz {

inline void check_envelope(char* envelope) {
    if (!envelope) std::abort();
    const Json reply = Json::parse(std::string_view(envelope), nullptr, false);
    if (!reply.is_object() || reply.size() != 1 || !(reply.contains("ok") || reply.contains("error"))) {
        std::abort();
    }
    if (reply.contains("error") && reply["error"] == "internal panic") std::abort();
    shelvix_free_string(envelope);
}

}  // namespace shelvix::fuzz
