#pragma once
// Environment lookups behind one small interface, so callers can be handed
// fixed values in tests.
#include <optional>
#include <string>
#include <vector>

namespace vno::platform {

// The variable's value when it is set (an empty value counts as set).
std::optional<std::string> env(const char* name);
// Set and not empty.
std::optional<std::string> env_nonempty(const char* name);

// Sets `name` for this process and the ones it starts, unless it is set
// already (an empty value counts): a value the user chose stays. Only before
// other threads run. True when it was set here.
bool set_env_default(const char* name, const char* value);

// The environment this process was started with ("NAME=value" each), before
// anything it set for itself; none when the system won't tell.
std::optional<std::vector<std::string>> initial_environment();

}  // namespace vno::platform
