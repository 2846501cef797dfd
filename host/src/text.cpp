/*
 * Stateless helpers for UTF-8, percent-encoding, white space and ASCII case. utf8_sequence_length
 * decides what a valid character is, and validation, repair and trimming all step through text by
 * the length it returns. utf8_error walks the bytes by itself, because it has to tell a wrong byte
 * from a text that ends too early and say how far the sequence got.
 */
#include "text.hpp"

namespace vno::text {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of the valid sequence of `len` bytes at s[i].
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t len) {
  char32_t cp = static_cast<unsigned char>(s[i]);
  if (len > 1) {
    // Removes the length marker from the first byte: the mask is 0x1F for two bytes, 0x0F for
    // three and 0x07 for four. C2 A0 thus gives 2, then (2 << 6) | 0x20 = 0xA0, the no-break
    // space.
    cp &= 0xFFu >> (len + 1);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  return cp;
}

// The byte length of the white space at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const std::size_t n = utf8_sequence_length(s, i);
  return n != 0 && is_unicode_space(code_point_at(s, i, n)) ? n : 0;
}

}  // namespace

// The caller must pass an i below s.size(); the first byte is read without a check.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned cp;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The smallest value that needs each length, indexed by length. C0 80 decodes to 0, below 0x80,
  // and is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a surrogate.
  constexpr unsigned min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Moves on by a single byte after a fault, so a three-byte character cut to E2 82 becomes two
// replacement characters, and a valid character right behind it is still kept.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The byte count tells how much of the sequence was good before the wrong byte: E2 28 reports 1,
// E2 82 28 reports 2, and E2 82 at the end of the text reports an incomplete sequence.
std::optional<std::string> utf8_error(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    const std::size_t start = i;
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    auto invalid = [&](int len) {
      return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(start);
    };
    auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(start); };
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    // C0, C1 and F5 to FF get width 0, since no valid sequence starts with them.
    int width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
              : first >= 0xF0 && first <= 0xF4 ? 4 : 0;
    if (width == 0) return invalid(1);
    if (i + 1 >= n) return incomplete();
    unsigned char second = at(i + 1);
    bool second_ok;
    switch (width) {
      case 2: second_ok = continuation(second); break;
      case 3:
        // The first byte can narrow the range of the second: E0 needs at least A0 to avoid
        // overlong forms, and ED stops at 9F to keep surrogates out. Likewise F0 needs at least
        // 90, and F4 stops at 8F so that U+10FFFF stays the highest value.
        second_ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
                    (first >= 0xE1 && first <= 0xEC && continuation(second)) ||
                    (first == 0xED && second >= 0x80 && second <= 0x9F) ||
                    (first >= 0xEE && continuation(second));
        break;
      default:
        second_ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
                    (first >= 0xF1 && first <= 0xF3 && continuation(second)) ||
                    (first == 0xF4 && second >= 0x80 && second <= 0x8F);
    }
    if (!second_ok) return invalid(1);
    for (int k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      if (!continuation(at(i + k))) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

// "%41b" gives "Ab" and "100%" stays as it is, but "%4G" makes the whole result nothing.
std::optional<std::string> percent_decode_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A "%" that can't be decoded is copied and the scan moves on by one byte, so "%%41" gives "%A".
std::string percent_decode_loose(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t n = space_at(s, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    const std::size_t n = space_at(s, k);
    // The second test catches stray continuation bytes behind a space: the step back passes over
    // them, but the character found there doesn't reach `end`, so they are kept.
    if (n == 0 || k + n != end) break;
    end = k;
  }
  return std::string(s.substr(start, end - start));
}

// Bytes outside A-Z pass unchanged whatever the locale, so UTF-8 text stays valid and keeps its
// length.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned, because a byte from 0x80 up could be negative as a plain char and index
  // outside `digits`.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace vno::text
