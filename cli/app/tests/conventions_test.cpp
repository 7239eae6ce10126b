// The program's shared conventions: the error report, the restricted-policy gate, the
// log filter it accepts, and the `--json` envelope.
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "main/startup.hpp"
#include "orvane/base/errors.hpp"

namespace orvane::cli_app {
namespace {

TEST(ErrorReport, CausesAreIndentedAloneAndNumberedInAGroup) {
  EXPECT_EQ(CliError("no meeting found matching: x").report(), "no meeting found matching: x");
  const CliError one = CliError("disk full").context("failed to save the selected model in /c.toml");
  EXPECT_EQ(one.report(), "failed to save the selected model in /c.toml\n\nCaused by:\n    disk full");
  const CliError three = CliError("bottom").context("middle").context("upper").context("top");
  EXPECT_EQ(three.report(), "top\n\nCaused by:\n    0: upper\n    1: middle\n    2: bottom");
  const CliError lines = CliError("first\nsecond").context("a").context("top");
  EXPECT_EQ(lines.report(), "top\n\nCaused by:\n    0: a\n    1: first\n       second");
  const CliError single = CliError("first\nsecond").context("top");
  EXPECT_EQ(single.report(), "top\n\nCaused by:\n    first\n    second");
}

TEST(ErrorReport, CoreErrorsBringTheirIoCause) {
  const ConfigError parse{ConfigError::ParseError{"/c.toml", "bad"}};
  EXPECT_TRUE(CliError::from_core(parse).causes().empty());
  const ConfigError io{IoError::from_errno(ENOSPC)};
  const CliError reported = CliError::from_core(io);
  ASSERT_EQ(reported.causes().size(), 1u);
  EXPECT_EQ(reported.causes().front(), IoError::from_errno(ENOSPC).text());
}

TEST(RestrictedPolicy, OnlyTheWordDenyRestricts) {
  struct Case {
    const char* value;
    bool allows;
  } cases[] = {{nullptr, true},  {"deny", false},    {"DENY\n", false}, {"  DeNy\t", false},
               {"", true},       {"denying", true},  {"den", true},     {"allow", true},
               {"d eny", true},  {"\xff\xfe", true}};
  for (const auto& c : cases) EXPECT_EQ(restricted_policy_allows(c.value), c.allows) << (c.value ? c.value : "unset");
}

TEST(LogFilter, LevelsAndLoggerLevels) {
  for (const char* good : {"info", "debug,whisper.cpp=warn", "ggml=off", "warning", "err,pellum=trace"})
    EXPECT_TRUE(valid_log_filter(good)) << good;
  for (const char* bad : {"", "loud", "info,", "=info", "whisper.cpp=", "info;debug"})
    EXPECT_FALSE(valid_log_filter(bad)) << bad;
}

TEST(JsonEnvelope, MembersInOrderAndOnlyTheTimeDiffers) {
  const auto first = json_envelope("pellum paths", {{"b", 1}, {"a", 2}});
  const auto second = json_envelope("pellum paths", {{"b", 1}, {"a", 2}});
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "command", "data", "meta"}));
  EXPECT_EQ(first["meta"].begin().key(), "schemaVersion");
  const std::string at = first["meta"]["generatedAt"];
  EXPECT_FALSE(at.ends_with("Z")) << at;
  auto a = first, b = second;
  a["meta"].erase("generatedAt");
  b["meta"].erase("generatedAt");
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace orvane::cli_app
