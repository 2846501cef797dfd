/*
 * Checks verify_update_signature, which takes the package bytes, a base64 signature and a base64
 * public key and yields success or an error text. Each test generates its own keys, signs in
 * memory, then passes the three pieces on either intact or with one of them altered or unreadable.
 * The error text is compared as well as the refusal, so an input turned down for the wrong reason
 * still fails.
 */
#include "minisign.hpp"

#include <gtest/gtest.h>

#include "support/packages.hpp"

namespace vno {
namespace {

using testing::SigningKey;

TEST(Minisign, AcceptsBothSignatureFormsOfTheRightKey) {
  const auto key = SigningKey::generate();
  // The length is given because a string built from the bare literal would end at the NUL. The
  // count is 13 bytes before it, the NUL itself and 10 after, 24 in all, so a verifier that
  // treated the data as a C string would see only the first 13.
  const std::string data = std::string("package bytes\0with a NUL", 24);
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "plain");
    auto ok = verify_update_signature(data, key.sign_base64(data, prehashed), key.public_key_base64());
    EXPECT_TRUE(ok) << ok.error();
  }
}

TEST(Minisign, RefusesWhatDoesNotMatch) {
  const auto key = SigningKey::generate();
  const auto other = SigningKey::generate();
  const std::string data = "the package";
  // The other key with the first key's id: only the signature check can tell.
  SigningKey impostor = other;
  impostor.key_id = key.key_id;

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string pubkey;
    std::string expected;
  } cases[] = {
      {"changed data", "the packagE", key.sign_base64(data), key.public_key_base64(),
       "The signature verification failed"},
      {"changed data, plain form", "the packagE", key.sign_base64(data, false), key.public_key_base64(),
       "The signature verification failed"},
      {"another key", data, other.sign_base64(data), key.public_key_base64(),
       "The signature was created with a different key than the one provided"},
      {"another key under the same id", data, impostor.sign_base64(data), key.public_key_base64(),
       "The signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = verify_update_signature(c.data, c.signature, c.pubkey);
    // Stops the test on an unexpected success, since error() may only be read when there is no
    // value.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(Minisign, TheTrustedCommentIsBoundToTheSignature) {
  const auto key = SigningKey::generate();
  const std::string data = "x";
  std::string file = key.sign_file(data, true, "timestamp:1");
  auto at = file.find("trusted comment: timestamp:1");
  ASSERT_NE(at, std::string::npos);
  // 28 is the length of the text found: 17 characters for "trusted comment: " and 11 for
  // "timestamp:1". The replacement is just as long, so one digit changes and both signature lines
  // stay as they were signed.
  file.replace(at, 28, "trusted comment: timestamp:2");
  auto result = verify_update_signature(data, base64_encode(file), key.public_key_base64());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("trusted comment"), std::string::npos) << result.error();
}

TEST(Minisign, UndecodableInputsSayWhatIsWrong) {
  const auto key = SigningKey::generate();
  // Not base64; base64 of bytes that are not UTF-8; base64 of text that is
  // no signature file.
  auto not_b64 = verify_update_signature("x", "%%%not base64%%%", key.public_key_base64());
  ASSERT_FALSE(not_b64);
  EXPECT_NE(not_b64.error().find("%%%not base64%%%"), std::string::npos);
  // The message has to quote the bad input and also say which input it was, as the signature and
  // the key are both base64.
  EXPECT_NE(not_b64.error().find("base64"), std::string::npos);
  EXPECT_NE(not_b64.error().find("signature file"), std::string::npos);

  auto not_utf8 = verify_update_signature("x", base64_encode("\xff\xfe\xfd"), key.public_key_base64());
  ASSERT_FALSE(not_utf8);
  EXPECT_NE(not_utf8.error().find("couldn't be decoded"), std::string::npos);

  auto not_sig = verify_update_signature("x", base64_encode("hello\nworld\n"), key.public_key_base64());
  ASSERT_FALSE(not_sig);
  EXPECT_NE(not_sig.error().find("Invalid signature"), std::string::npos);

  // The signature is good here, so only the key can be at fault. Four base64 characters hold three
  // bytes, far short of a minisign public key.
  auto bad_key = verify_update_signature("x", key.sign_base64("x"), base64_encode("untrusted comment: k\nAAAA\n"));
  ASSERT_FALSE(bad_key);
  EXPECT_NE(bad_key.error().find("public key"), std::string::npos);
}

}  // namespace
}  // namespace vno
