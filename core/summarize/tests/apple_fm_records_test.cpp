#include <gtest/gtest.h>

#include "apple_fm_records.hpp"

namespace orvane::summarize::apple_fm {
namespace {

TEST(AppleFmCapability, ReaderCasesAndAvailability) {
  struct Case {
    std::string output;
    std::string read;  // "read" or the failure
    bool available;
  };
  const Case cases[] = {
      {R"({"availability":"available","kind":"capabilities","runtimeSupported":true,"schemaVersion":1})" "\n", "read",
       true},
      {R"({"availability":"Available","kind":"capabilities","runtimeSupported":true,"schemaVersion":1})", "read", false},
      {R"({"availability":"available","kind":"capabilities","runtimeSupported":false,"schemaVersion":1})", "read",
       false},
      {R"({"availability":"available","kind":"x","osVersion":"26.1","runtimeSupported":true,"schemaVersion":7})", "read",
       true},
      {R"({"kind":"capabilities","runtimeSupported":true,"schemaVersion":1})", "missing field `availability`", false},
      {R"({"availability":"unavailable","kind":"capabilities","reason":"Apple Intelligence is off","runtimeSupported":true,"schemaVersion":1})",
       "read", false},
      {R"({"availability":"available","kind":"capabilities","runtimeSupported":true,"schemaVersion":-1})",
       "invalid value: integer `-1`, expected u32", false},
      {R"(["capabilities",1,true,"available",null])", "read", true},
      {R"(["capabilities",1,true,"available"])", "invalid length 4, expected struct CapabilityReport with 5 elements",
       false},
      {"", "EOF while parsing a value", false},
  };
  for (const auto& c : cases) {
    auto r = read_capability_report(c.output);
    EXPECT_EQ(r ? "read" : r.error().message, c.read) << c.output;
    EXPECT_EQ(available_from_output(c.output), c.available) << c.output;
  }
}

TEST(AppleFmGeneration, OutcomeOrder) {
  using Outcome = std::expected<std::string, std::string>;
  const std::pair<std::string, Outcome> cases[] = {
      {R"({"elapsedMs":812,"kind":"generation","schemaVersion":1,"text":"Notes"})", Outcome("Notes")},
      {R"({"error":"context window exceeded","kind":"generation","schemaVersion":1,"text":"partial"})",
       std::unexpected("context window exceeded")},
      {R"({"kind":"generation","schemaVersion":1,"text":null})",
       std::unexpected("apple-fm helper returned neither text nor error")},
      {R"(["generation",1,null,"boom"])", std::unexpected("boom")},
      {R"({"kind":"generation","text":"x"})",
       std::unexpected("apple-fm helper returned invalid JSON (missing field `schemaVersion` at line 1 column 32): "
                       R"({"kind":"generation","text":"x"})")},
      {"", std::unexpected("apple-fm helper returned invalid JSON (EOF while parsing a value at line 1 column 0): ")},
      {"oops \xff", std::unexpected("apple-fm helper returned invalid JSON (expected value at line 1 column 1): "
                                    "oops \xef\xbf\xbd")},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(generation_from_output(output), want) << output;
  auto both = read_generation_result(R"({"error":"e","kind":"generation","schemaVersion":1,"text":"t"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->text, "t");
  EXPECT_EQ(both->error, "e");
}

}  // namespace
}  // namespace orvane::summarize::apple_fm
