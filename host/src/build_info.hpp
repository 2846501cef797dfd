#pragma once
// The versions of the libraries and programs this copy was built against,
// for the credits: the ones actually shipped, never a list written by hand.
#include <string>
#include <utility>
#include <vector>

#include "dispatch.hpp"

namespace vno {

// (component, version) in a fixed order; a version the build didn't know is
// empty text.
std::vector<std::pair<std::string, std::string>> component_versions();

Reply cmd_component_versions(const Call& call);

}  // namespace vno
