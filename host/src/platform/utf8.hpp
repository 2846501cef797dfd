#pragma once
// UTF-8 checks shared by the modules that turn bytes from outside into text.
#include <cstddef>
#include <string>
#include <string_view>

namespace vno::platform {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Every invalid byte becomes U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace vno::platform
