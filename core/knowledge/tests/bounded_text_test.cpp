#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orvane/knowledge/bounded_text.hpp"

namespace orvane::knowledge {
namespace {

std::string error_of(const std::expected<void, KnowledgeError>& r) { return r ? "ok" : r.error().message; }

TEST(BoundedText, HoldsExactlyItsBoundAndRefusesOneByteMore) {
  auto text = bounded_text_with_capacity(10'000'000'000ull);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->capacity(), bounded_text_limit);
  EXPECT_EQ(text->bound(), bounded_text_limit);
  ASSERT_EQ(error_of(bounded_push_str(*text, std::string(bounded_text_limit - 1, 'a'))), "ok");
  ASSERT_EQ(error_of(bounded_push_str(*text, "b")), "ok");
  EXPECT_EQ(text->length(), bounded_text_limit);
  const std::string exceeded = "knowledge reconciliation output exceeded its byte bound";
  EXPECT_EQ(error_of(bounded_push_str(*text, "c")), exceeded);
  EXPECT_EQ(error_of(bounded_push_newline(*text)), exceeded);
  EXPECT_EQ(error_of(bounded_push_collapsed(*text, "one two")), exceeded);
  EXPECT_EQ(error_of(bounded_push_str(*text, "")), "ok");
  EXPECT_EQ(text->length(), bounded_text_limit);
  EXPECT_EQ(text->view().back(), 'b');
}

TEST(BoundedText, GrowsFromASmallReservation) {
  auto text = bounded_text_with_capacity(4);
  ASSERT_TRUE(text);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(bounded_push_str(*text, "0123456789"));
  EXPECT_EQ(text->length(), 10'000u);
}

TEST(BoundedText, CollapsedWordsAreJoinedBySingleSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t one\u00a0\n\n two \u2003\u3000  three\r\n\u205f", "one two three"},
      {"", ""},
      {" \t\n\u00a0\u2028 ", ""},
      {"word", "word"},
  };
  for (const auto& [words, want] : cases) {
    auto text = bounded_text_with_capacity(0);
    ASSERT_TRUE(text);
    ASSERT_TRUE(bounded_push_str(*text, "["));
    ASSERT_TRUE(bounded_push_collapsed(*text, words));
    EXPECT_EQ(text->view(), "[" + want) << words;
  }
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

TEST(Digest, IsTheTaggedSha256) {
  auto key = fact_digest("wiki", "- a line");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "wiki:" + sha256_hex(std::string("wiki\0- a line", 13)));
}

TEST(Digest, CanonicalJsonIgnoresMemberOrderAndSpacing) {
  const auto a = nlohmann::json::parse(R"({"b": [1, 2.5, true, null], "a": "x"})");
  const auto b = nlohmann::json::parse("{\"a\":\"x\",\n  \"b\":[1,2.5,true,null]}");
  auto ka = value_to_bounded_json("para", a);
  auto kb = value_to_bounded_json("para", b);
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(*ka, *kb);
  EXPECT_EQ(ka->size(), 5u + 64u);
  EXPECT_TRUE(ka->starts_with("para:"));
  auto changed = value_to_bounded_json("para", nlohmann::json::parse(R"({"a":"y","b":[1,2.5,true,null]})"));
  EXPECT_NE(*changed, *ka);
  EXPECT_EQ(*ka, *fact_digest("para", R"({"a":"x","b":[1,2.5,true,null]})"));
}

TEST(Digest, CanonicalJsonEscapesOnlyWhatJsonRequires) {
  const nlohmann::json value = {{"z", "\x01\x1f\b\f\n\r\t\"\\/é\u2028"}, {"A", -7}, {"m", 0.1}};
  auto json = bounded_canonical_json(value);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "{\"A\":-7,\"m\":0.1,\"z\":\"\\u0001\\u001f\\b\\f\\n\\r\\t\\\"\\\\/é\u2028\"}");
}

TEST(Digest, JsonPastItsBoundIsRefused) {
  const nlohmann::json at_bound = std::string(bounded_json_limit - 2, 'x');
  EXPECT_TRUE(bounded_canonical_json(at_bound));
  const nlohmann::json past = {{"k", std::string(bounded_json_limit, 'x')}};
  auto key = value_to_bounded_json("para", past);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "knowledge reconciliation JSON exceeded its byte bound");
}

}  // namespace
}  // namespace orvane::knowledge
