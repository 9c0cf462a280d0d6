#pragma once
// How opening or copying a book on the reader ended, and its JSON form as
// the boundary answers it.

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace shelvix::kobo {

struct Opened {
    std::string path;    // as the caller gave it
    std::string output;  // what the open command printed
    bool operator==(const Opened&) const = default;
};
struct Failed {
    std::string message;
    std::int32_t code = 0;
    bool operator==(const Failed&) const = default;
};
using KoboOutcome = std::variant<Opened, Failed>;

// {"output","path","status":"opened"} or {"code","message","status":"failed"}.
nlohmann::json outcome_to_json(const KoboOutcome& outcome);

}  // namespace shelvix::kobo
