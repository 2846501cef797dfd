#pragma once
// Reading and checking minisign key and signature files on libsodium: the
// plain Ed25519 form ("Ed") and the prehashed form ("ED", BLAKE2b-512 of the
// data signed instead of the data itself).
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vno {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (an untrusted comment line, then the key
// line), or the key line alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature line, trusted
// comment, global signature.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks the data and the trusted comment against the key.
std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view data);

// Both arguments as the updater carries them: base64 of the key file and
// base64 of the signature file, each of which must be UTF-8 text.
std::expected<void, std::string> verify_update_signature(std::string_view data,
                                                         std::string_view signature_base64,
                                                         std::string_view pubkey_base64);

// The trusted comment of such a signature, once the key's global signature
// over it holds. The signed bytes aren't needed for this, so an offer can be
// judged by what its signature vouches for before anything is downloaded.
std::expected<std::string, std::string> signed_trusted_comment(std::string_view signature_base64,
                                                              std::string_view pubkey_base64);

// Standard base64 with padding; decoding ignores line breaks around the text.
std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace vno
