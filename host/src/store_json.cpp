/*
 * Checks store text more strictly than the JSON library does by itself, and writes values back
 * with their member order kept. Of two equal keys the library would silently keep one, so
 * parse_store_json follows the parser's events to notice the second.
 */
#include "store_json.hpp"

#include <set>
#include <vector>

#include "text.hpp"

namespace vno {

std::optional<nlohmann::ordered_json> parse_store_json(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  using Event = nlohmann::ordered_json::parse_event_t;
  // One key set for each open object, innermost last: {"a":{"a":1}} passes because the two keys
  // land in different sets, while {"a":1,"a":2} sets `repeated`.
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  auto watch = [&](int, Event event, nlohmann::ordered_json& parsed) {
    switch (event) {
      case Event::object_start:
        seen.emplace_back();
        break;
      case Event::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      case Event::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  auto value = nlohmann::ordered_json::parse(text.begin(), text.end(), watch, false);
  // With exceptions turned off, a syntax error shows only as a discarded value.
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

std::string pretty_store_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Reply ordered_reply(const nlohmann::ordered_json& value) {
  return Reply{Reply::Kind::json, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace vno
