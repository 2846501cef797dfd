/*
 * Builds update packages and their signatures entirely in memory. make_zip writes an archive into
 * a libzip buffer and reads the bytes back once the archive is closed. A SigningKey must come from
 * generate() before it signs; sign_file then lays out a minisign signature, and the base64
 * variants wrap that whole text once more.
 */
#include "support/packages.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sodium.h>
#include <zip.h>

#include "minisign.hpp"

namespace vno::testing {

std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("zip: no buffer");
  // Closing the archive releases its hold on the buffer. This extra reference keeps the bytes
  // readable afterwards, and zip_source_free gives it up.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip: can't open");
  for (const auto& e : entries) {
    // The final 0 leaves ownership with the caller and libzip makes no copy, so `entries` must
    // stay alive until zip_close, which reads the data.
    zip_source_t* data = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip: can't add " + e.name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // The Unix mode sits in the upper 16 bits, with 0100000 marking a regular file: 0755 becomes
    // 0x81ED0000.
    if (e.mode)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       (0100000u | e.mode) << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip: can't close");
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

SigningKey SigningKey::generate() {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  SigningKey k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  randombytes_buf(k.key_id.data(), k.key_id.size());
  return k;
}

std::string SigningKey::public_key_file() const {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  std::uint64_t id = 0;
  // The id is read as a native integer, so on a little-endian machine bytes 01 to 08 print as
  // 0807060504030201.
  std::memcpy(&id, key_id.data(), 8);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
  return std::string("untrusted comment: minisign public key ") + hex + "\n" + base64_encode(raw) + "\n";
}

std::string SigningKey::public_key_base64() const { return base64_encode(public_key_file()); }

std::string SigningKey::sign_file(const std::string& data, bool prehashed, const std::string& trusted_comment) const {
  unsigned char sig[64];
  if (prehashed) {
    unsigned char hash[64];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, secret_key.data());
  } else {
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         secret_key.data());
  }
  // The two letters tell the verifier which form was signed: "ED" for the hash, "Ed" for the data
  // itself.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(sig), sizeof sig);
  // The second signature covers the first one's 64 bytes followed by the trusted comment, so
  // neither can be swapped without breaking it.
  std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
  global_input += trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key.data());
  return "untrusted comment: signature from a test key\n" + base64_encode(line) + "\ntrusted comment: " +
         trusted_comment + "\n" + base64_encode(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
}

std::string SigningKey::sign_base64(const std::string& data, bool prehashed) const {
  return base64_encode(sign_file(data, prehashed));
}

std::string SigningKey::sign_release(const std::string& data, const std::string& version, bool prehashed) const {
  return base64_encode(sign_file(data, prehashed, "timestamp:1700000000\tfile:package.zip\tversion:" + version));
}

}  // namespace vno::testing
