#include "common/bounded_json.h"

namespace larkscrib {

std::optional<nlohmann::json> parse_bounded_json(std::string_view text, int max_depth) {
  using nlohmann::json;
  bool too_deep = false;
  // The callback parser keeps its own stack, and a refused container is skipped without being
  // built, so the text is read to its end in constant stack.
  json::parser_callback_t limit = [&too_deep, max_depth](int depth, json::parse_event_t event,
                                                         json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= max_depth) too_deep = true;
    return !too_deep;
  };
  json value = json::parse(text, limit, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace larkscrib
