#pragma once
// Calls boundary functions the way the GUI does: copy the envelope, release
// it once, then read the copy.

#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"
#include "shelvix_ffi.h"

namespace shelvix::testing {

inline std::string take_text(char* envelope) {
    std::string copy = envelope ? envelope : "";
    shelvix_free_string(envelope);
    return copy;
}

// The parsed envelope, checked to hold exactly one of "ok" and "error".
inline Json envelope_of(char* envelope) {
    const std::string text = take_text(envelope);
    Json parsed = Json::parse(text, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << text;
    EXPECT_EQ(parsed.size(), 1u) << text;
    EXPECT_TRUE(parsed.contains("ok") != parsed.contains("error")) << text;
    return parsed;
}

inline Json ok_of(char* envelope) {
    Json parsed = envelope_of(envelope);
    EXPECT_TRUE(parsed.contains("ok")) << parsed.dump();
    return parsed.contains("ok") ? parsed["ok"] : Json();
}

inline std::string error_of(char* envelope) {
    Json parsed = envelope_of(envelope);
    EXPECT_TRUE(parsed.contains("error")) << parsed.dump();
    return parsed.contains("error") && parsed["error"].is_string() ? parsed["error"].get<std::string>() : "";
}

// A local library description, with any further keys ("fresh", "diag", ...).
inline std::string local_config(const std::string& dir, const Json& extra = Json::object()) {
    Json config{{"source", "local"}, {"local_dir", dir}};
    config.update(extra);
    return to_json_text(config);
}

}  // namespace shelvix::testing
