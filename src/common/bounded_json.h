#pragma once
// JSON text from outside the program (store files, page messages, peers) read with a nesting
// limit: copying or comparing a value recurses once per level, so a deeply nested text would
// overflow the stack long after it was parsed.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace larkscrib {

// Far deeper than anything the program writes or its pages send.
inline constexpr int MAX_JSON_DEPTH = 64;

// The value of `text`; none when it is not JSON or its arrays and objects nest deeper than
// `max_depth` levels.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text,
                                                 int max_depth = MAX_JSON_DEPTH);

}  // namespace larkscrib
