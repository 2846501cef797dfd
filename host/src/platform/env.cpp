#include "platform/env.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>

namespace vno::platform {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool set_env_default(const char* name, const char* value) {
  if (std::getenv(name)) return false;
  return ::setenv(name, value, 0) == 0;
}

std::optional<std::vector<std::string>> initial_environment() {
  // The kernel keeps the block the process was started with; setenv() never
  // writes into it, so it still holds what the user gave us.
  std::ifstream in("/proc/self/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (!entry.empty()) out.push_back(std::move(entry));
  }
  if (in.bad()) return std::nullopt;
  return out;
}

}  // namespace vno::platform
