#include <gtest/gtest.h>

#include <set>
#include <string>

#include "orvane/events_automations/secrets.hpp"
#include "orvane/events_automations/signing.hpp"
#include "signing_seam.hpp"

namespace orvane::events_automations {
namespace {

std::string mac_hex(std::string_view key, std::string_view message) { return hex_lower(hmac_sha256(key, message).value()); }

TEST(Signing, Rfc4231Vectors) {
  std::string tc4_key;
  for (char c = 1; c <= 25; ++c) tc4_key.push_back(c);
  const std::string long_key(131, '\xaa');  // over the block size: hashed first
  struct Case {
    std::string key, message, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {tc4_key, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(mac_hex(c.key, c.message), c.mac) << c.message;
}

TEST(Signing, SignsTimestampDotBodyWithTheWholeSecret) {
  std::string secret = "pwk_";
  for (int i = 0; i < 32; ++i) secret += "ab";
  // "1700000000.{}": 13 bytes, keyed by the secret's text, prefix included.
  EXPECT_EQ(signature(secret, 1700000000, "{}"),
            "sha256=d8c7e81da4abcb419839ded49e3a05db42f4ecbda3b4abe0a359d97145c88923");
  EXPECT_NE(signature(secret, 1700000001, "{}"), signature(secret, 1700000000, "{}"));
}

// libcrypto's answers when it fails: no MAC at all, or one of the wrong length.
unsigned char* no_mac(const EVP_MD*, const void*, int, const unsigned char*, std::size_t, unsigned char*,
                      unsigned int* size) {
  *size = 0;
  return nullptr;
}
unsigned char* short_mac(const EVP_MD*, const void*, int, const unsigned char*, std::size_t, unsigned char* out,
                         unsigned int* size) {
  *size = 20;
  return out;
}

TEST(Signing, AFailedMacIsAnErrorNeverASignature) {
  for (const auto call : {&no_mac, &short_mac}) {
    signing_seam::ScopedMac failing(signing_seam::mac_call(), call);
    const auto mac = hmac_sha256("pwk_key", "1700000000.{}");
    ASSERT_FALSE(mac);
    EXPECT_EQ(mac.error().text(), "the delivery could not be signed (libcrypto's HMAC failed)");
    const auto signed_with = signature("pwk_key", 1700000000, "{}");
    ASSERT_FALSE(signed_with) << *signed_with;
    EXPECT_EQ(signed_with.error(), mac.error());
  }
  EXPECT_TRUE(signature("pwk_key", 1700000000, "{}"));  // the real call again
}

TEST(Signing, DeliveryIdsAreFreshAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto id = new_delivery_id();
    ASSERT_TRUE(id) << id.error().text();
    ASSERT_EQ(id->size(), 28u);
    EXPECT_TRUE(id->starts_with("dlv_"));
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 4), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace orvane::events_automations
