#pragma once
// Environment lookups behind one small interface, so callers can be handed
// fixed values in tests.
#include <optional>
#include <string>

namespace vno::platform {

// The variable's value when it is set (an empty value counts as set).
std::optional<std::string> env(const char* name);
// Set and not empty.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace vno::platform
