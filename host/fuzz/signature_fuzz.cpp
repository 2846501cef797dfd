// The signature and key files of an update, as the feed carries them
// (base64 of the file) and as files, verified over a fixed package.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The shipped key (base64 of its file), so a signature that parses goes
  // on to be checked.
  static constexpr std::string_view key_base64 =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzEzMzFCQUMwOEU2MUQyOQpSV1FwSGVZSXJCc3pNVXV5"
      "MTJoSFB4OEN0a2RWM2taK3huVE9WZUp6QnE0RVdmeFF0ZzlORlhoLwo=";
  static const auto key = vno::parse_minisign_public_key(*vno::base64_decode(key_base64));
  auto sig = vno::parse_minisign_signature(text);
  if (sig && key) (void)vno::minisign_verify(*key, *sig, "package bytes");
  (void)vno::parse_minisign_public_key(text);
  (void)vno::base64_decode(text);
  (void)vno::verify_update_signature("package bytes", text, key_base64);
  (void)vno::verify_update_signature("package bytes", vno::base64_encode(text), key_base64);
  return 0;
}
