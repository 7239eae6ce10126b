#include <gtest/gtest.h>

#include <map>

#include "orvane/base/text/encoding.hpp"

namespace orvane::base::text {
namespace text_encoding_test {

TEST(TextEncoding, Base64UrlWithoutPadding) {
  // RFC 4648's vectors, and the two characters that differ from plain base64.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url(bytes), text) << bytes;
}

TEST(TextEncoding, StandardBase64WithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},             {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},   {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64(bytes), text) << bytes;
    EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
  }
}

TEST(TextEncoding, Base64DecodingIsStrict) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "invalid length"},
      {"Zm9vYg=", "invalid length"},
      {"Zm 9", "invalid character at offset 2"},
      {"Zm9-", "invalid character at offset 3"},
      {"Z===", "invalid character at offset 1"},
      {"Zm=v", "invalid character at offset 2"},
      {"Zh==", "invalid padding"},  // bits past the one byte
      {"Zm9=", "invalid padding"},
  };
  for (const auto& [text, error] : cases) {
    const auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().text(), error) << text;
  }
}

TEST(TextEncoding, LowerHex) {
  EXPECT_EQ(lower_hex(std::string_view("\x00\xff\x10\xab", 4)), "00ff10ab");
  EXPECT_EQ(lower_hex(""), "");
}

// Escapes at the end, half escapes and "+", as the URL readers meet them.
TEST(TextEncoding, PercentAndFormDecoding) {
  struct Case {
    std::string_view text;
    std::string_view percent;
    std::string_view form;
  };
  const Case cases[] = {
      {"a%20b", "a b", "a b"},
      {"a+b", "a+b", "a b"},
      {"%41", "A", "A"},
      {"%4", "%4", "%4"},
      {"%", "%", "%"},
      {"%zz%4a", "%zzJ", "%zzJ"},
      {"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.percent) << c.text;
    EXPECT_EQ(form_decode(c.text), c.form) << c.text;
  }
}

TEST(FormFields, NamesAndValuesDecodedTheLastOfARepeatedNameKept) {
  using Fields = std::map<std::string, std::string>;
  const struct {
    const char* query;
    Fields fields;
  } cases[] = {
      {"", {}},
      {"code=a%2Fb&state=x+y", {{"code", "a/b"}, {"state", "x y"}}},
      {"state=one&state=two", {{"state", "two"}}},
      {"&&error&=v&a=b=c", {{"error", ""}, {"", "v"}, {"a", "b=c"}}},
      {"na%6De=1", {{"name", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_fields(c.query), c.fields) << c.query;
}

}  // namespace text_encoding_test
}  // namespace orvane::base::text
