#pragma once
// Test-made update packages: ZIP archives built in memory, and minisign
// key pairs with signatures made with libsodium.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vno::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  unsigned mode = 0;  // Unix permission bits to record; 0 records none
};
std::string make_zip(const std::vector<ZipEntry>& entries);

struct SigningKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  static SigningKey generate();
  // The public-key file, and its base64 as the configuration holds it.
  std::string public_key_file() const;
  std::string public_key_base64() const;
  // A signature file over `data`; prehashed: BLAKE2b-512 of the data is signed.
  std::string sign_file(const std::string& data, bool prehashed = true,
                        const std::string& trusted_comment = "timestamp:1700000000\tfile:package.zip") const;
  std::string sign_base64(const std::string& data, bool prehashed = true) const;
  // The feed's `signature` of a release: its trusted comment names `version`.
  std::string sign_release(const std::string& data, const std::string& version, bool prehashed = true) const;
};

}  // namespace vno::testing
