#pragma once
// Text helpers every module shares: UTF-8 checks, percent-decoding, white
// space in the Unicode sense and ASCII lower-casing. One copy of each, so
// two places never disagree on what a space or a valid sequence is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vno::text {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Every invalid byte becomes U+FFFD.
std::string to_valid_utf8(std::string_view s);
// The UTF-8 decoder's description of the first fault, counted in bytes:
// "invalid utf-8 sequence of {} bytes from index {}", or "incomplete utf-8
// byte sequence from index {}" when the text ends inside a sequence.
std::optional<std::string> utf8_error(std::string_view s);

// Every "%" with two more bytes after it takes them as a hexadecimal byte;
// nothing when those two bytes aren't hexadecimal digits. A "%" nearer the
// end is kept as it is. The result is bytes, not yet checked as UTF-8.
std::optional<std::string> percent_decode_bytes(std::string_view s);
// The same, keeping a "%" that isn't followed by two hexadecimal digits.
std::string percent_decode_loose(std::string_view s);

// White space in the Unicode sense: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);
// The text without such white space at either end; bytes that aren't UTF-8
// end the trimming there.
std::string trim_unicode(std::string_view s);

std::string ascii_lower(std::string_view s);
// Equal when A-Z and a-z are taken as the same (header names, URL schemes).
bool ascii_iequal(std::string_view a, std::string_view b);

// Each byte as two lower-case hexadecimal digits.
std::string hex_lower(std::string_view bytes);

}  // namespace vno::text
