#include "orvane/base/text/encoding.hpp"

#include <gtest/gtest.h>

namespace orvane::base::text {
namespace text_encoding_test {

TEST(TextEncoding, Base64UrlWithoutPadding) {
  // RFC 4648's vectors, and the two characters that differ from plain base64.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url(bytes), text) << bytes;
}

TEST(TextEncoding, LowerHex) {
  EXPECT_EQ(lower_hex(std::string_view("\x00\xff\x10\xab", 4)), "00ff10ab");
  EXPECT_EQ(lower_hex(""), "");
}

}  // namespace text_encoding_test
}  // namespace orvane::base::text
