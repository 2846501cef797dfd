/*
 * Turns minisign key and signature text into fixed-size structs and checks data against them with
 * libsodium. Text is cut into lines, the base64 lines are decoded, and their bytes are split by
 * position into algorithm tag, key id and key or signature. Verification then runs in order: key
 * id, signature over the data, signature over the trusted comment. The update functions add an
 * outer layer, since there each whole file is itself base64. Failures come back as sentences in
 * std::expected.
 */
#include "minisign.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "text.hpp"

namespace vno {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on first success, 1 when already initialised and -1 on failure, so both
// non-negative results count as ready. The static runs it once per process, and a failure is
// remembered rather than retried.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The returned views point into the caller's text, which must outlive them. "a\r\n\r\nb\n" gives
// "a", "" and "b": one carriage return is dropped per line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // A final line break leaves no empty last line; blank lines in between
  // are kept so a malformed file stays malformed.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // The libsodium length counts a terminating NUL: 42 bytes give 57, of which 56 are text. The
  // resize below cuts the string back to that text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  // Rounding down and adding three always leaves enough room: 56 characters give 45 bytes of space
  // for the 42 they decode to.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, so a line break inside the text is an error. Because an end pointer
  // is passed, libsodium reports success even when it stops early at a foreign character;
  // comparing end with the end of the text is what rejects trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid base64");
  out.resize(len);
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = split_lines(text);
  std::string_view key_line;
  // A lone line is taken as the key itself; if it is really a comment, the base64 or length check
  // below turns it away.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else {
    return std::unexpected("Invalid public key: expected a comment line and a key line");
  }
  auto raw = base64_decode(key_line);
  // 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key. The exact
  // length makes the fixed-offset copies below stay in bounds.
  if (!raw || raw->size() != 42)
    return std::unexpected("Invalid public key: the key line is not a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0)
    return std::unexpected("Unsupported public key algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("Invalid signature file: expected four lines with their comments");
  auto raw = base64_decode(lines[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74)
    return std::unexpected("Invalid signature: the signature line is not a minisign signature");
  MinisignSignature sig;
  // The tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive: it decides whether the data or its hash is verified.
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else {
    return std::unexpected("Unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The prefix has to go because the global signature covers only the text after it. The copy also
  // frees the struct from the caller's text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected("Invalid signature: the global signature is not valid");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

// Runs before any signature check in this code, as it also makes sure libsodium is initialised.
// Comparing ids only gives a clearer message for a wrong key; the Ed25519 checks are what prove a
// match.
std::expected<void, std::string> check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (!sodium_ready()) return std::unexpected("The signature library could not start");
  if (key.key_id != signature.key_id)
    return std::unexpected("The signature was created with a different key than the one provided");
  return {};
}

// The trusted comment is bound to the signature by a second signature over
// both, so it can't be swapped for another one.
std::expected<void, std::string> check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
  // The signed message is the 64 raw signature bytes followed directly by the comment, so a
  // 20-byte comment makes 84 bytes. Order and exact bytes matter.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected("The signature verification failed: the trusted comment was changed");
  return {};
}

// Owns all its bytes, so it can outlive the decoded file texts it was parsed from.
struct UpdateSignature {
  MinisignPublicKey key;
  MinisignSignature signature;
};

// Both arguments as the updater carries them.
std::expected<UpdateSignature, std::string> read_update_signature(std::string_view signature_base64,
                                                                  std::string_view pubkey_base64) {
  // This removes only the outer base64 layer; the parsers decode the key and signature lines
  // inside a second time. Both outer layers are checked before either text is parsed, which
  // settles the error reported when several things are wrong.
  auto sig_text = base64_decode(signature_base64);
  if (!sig_text || !text::is_valid_utf8(*sig_text))
    return std::unexpected("The signature " + std::string(signature_base64) +
                           " couldn't be decoded. Check that it is valid base64; it must be the "
                           "contents of the signature file, as a string.");
  auto key_text = base64_decode(pubkey_base64);
  if (!key_text || !text::is_valid_utf8(*key_text))
    return std::unexpected("The public key " + std::string(pubkey_base64) +
                           " couldn't be decoded. Check that it is valid base64; it must be the "
                           "contents of the public key file, as a string.");
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  return UpdateSignature{*key, std::move(*sig)};
}

}  // namespace

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view data) {
  if (auto ok = check_key_id(key, signature); !ok) return ok;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (signature.prehashed) {
    // The hash must be the full 64 bytes and unkeyed, as that is the message a prehashed signature
    // was made over.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(),
                                     key.key.data());
  }
  if (rc != 0) return std::unexpected("The signature verification failed");
  // Reached only once the data's own signature holds, so success means that both the data and the
  // trusted comment passed.
  return check_global(key, signature);
}

std::expected<void, std::string> verify_update_signature(std::string_view data,
                                                         std::string_view signature_base64,
                                                         std::string_view pubkey_base64) {
  auto read = read_update_signature(signature_base64, pubkey_base64);
  if (!read) return std::unexpected(read.error());
  return minisign_verify(read->key, read->signature, data);
}

std::expected<std::string, std::string> signed_trusted_comment(std::string_view signature_base64,
                                                              std::string_view pubkey_base64) {
  auto read = read_update_signature(signature_base64, pubkey_base64);
  if (!read) return std::unexpected(read.error());
  // Same order as minisign_verify, minus the data check: success here says nothing about the bytes
  // of the update itself.
  if (auto ok = check_key_id(read->key, read->signature); !ok) return std::unexpected(ok.error());
  if (auto ok = check_global(read->key, read->signature); !ok) return std::unexpected(ok.error());
  return std::move(read->signature.trusted_comment);
}

}  // namespace vno
