#include <gtest/gtest.h>

#include "orvane/summarize/usage.hpp"

namespace orvane::summarize::summary_usage {
namespace {

const std::string base =
    R"("timestamp":"2026-03-01T10:00:00+01:00","provider":"openai","model":"m","cost_source":"reported")";

std::string outcome(std::string_view text) {
  auto r = parse_usage_line(text);
  return r ? "read" : r.error().message;
}

TEST(UsageRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"{" + base + "}", "read"},
      {R"({"operation":"title",)" + base + R"(,"input_tokens":null,"output_tokens":12,"cost_usd":-0.5})", "read"},
      {"{" + base + R"(,"cost_eur":0.1})",
       "unknown field `cost_eur`, expected one of `operation`, `timestamp`, `provider`, `model`, `input_tokens`, "
       "`output_tokens`, `cost_usd`, `cost_source`"},
      {R"({"timestamp":"t","provider":"p","model":"m"})", "missing field `cost_source`"},
      {"{" + base + R"(,"operation":null})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"input_tokens":-3})", "invalid value: integer `-3`, expected u64"},
      {"[]", "invalid length 1, expected struct UsageRecord with 8 elements"},
      {R"(["summary","t","p","m",null,null,null,"local"])", "read"},
      {R"(["summary","t","p","m",null,null,"local"])",
       "invalid type: string \"local\", expected f64"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(UsageRecord, DefaultsAndNumbers) {
  auto r = parse_usage_line("{" + base + R"(,"input_tokens":null,"cost_usd":0})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->operation, "summary");
  EXPECT_FALSE(r->input_tokens);
  EXPECT_EQ(r->cost_usd, 0.0);
  EXPECT_EQ(r->timestamp, "2026-03-01T10:00:00+01:00");
}

}  // namespace
}  // namespace orvane::summarize::summary_usage
