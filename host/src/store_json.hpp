#pragma once
// Reading and writing the stores' small JSON files: a file that repeats a
// member, isn't UTF-8 or doesn't parse reads as absent; files are written
// pretty-printed with members in the record's order.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command.hpp"

namespace vno {

// The parsed value, or nothing when the text is not valid UTF-8, not one JSON
// value, or repeats a member in any object.
std::optional<nlohmann::ordered_json> parse_store_json(std::string_view text);

// Two-space indentation, no final newline, bad UTF-8 replaced.
std::string pretty_store_json(const nlohmann::ordered_json& value);

// A compact JSON reply that keeps the members' order.
Reply ordered_reply(const nlohmann::ordered_json& value);

}  // namespace vno
