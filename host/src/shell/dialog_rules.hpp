#pragma once
// What the file dialogs answer, without GTK: the page receives paths as
// text, so a chosen name whose bytes aren't UTF-8 can't reach it intact (a
// replaced byte would name another file, or none). Such names are left out
// and the user is told which.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace vno::shell {

struct DialogAnswer {
  nlohmann::json value;               // null, one path, or a list of paths
  std::vector<std::string> left_out;  // the chosen names that aren't text
};

inline DialogAnswer dialog_answer(const std::vector<std::string>& chosen, bool multiple) {
  DialogAnswer answer{multiple ? nlohmann::json::array() : nlohmann::json(nullptr), {}};
  for (const auto& name : chosen) {
    if (!text::is_valid_utf8(name)) {
      answer.left_out.push_back(name);
    } else if (multiple) {
      answer.value.push_back(name);
    } else if (answer.value.is_null()) {
      answer.value = name;
    }
  }
  // A cancel answers null, and so does a pick whose every name was left out:
  // nothing to open.
  if (multiple && answer.value.empty()) answer.value = nullptr;
  return answer;
}

// The message shown for the names left out, each with its unreadable bytes
// replaced so it can be shown.
inline std::string left_out_notice(const std::vector<std::string>& left_out) {
  std::string text = left_out.size() == 1
                         ? "This name isn't valid text, so Vornelo PDF can't use it:\n"
                         : "These names aren't valid text, so Vornelo PDF can't use them:\n";
  for (const auto& name : left_out) text += "\n" + text::to_valid_utf8(name);
  text += left_out.size() == 1 ? "\n\nRename it and try again." : "\n\nRename them and try again.";
  return text;
}

}  // namespace vno::shell
