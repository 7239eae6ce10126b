#include <gtest/gtest.h>

#include "apple_fm.hpp"
#include "summary_env.hpp"

namespace orvane::summarize::apple_fm {
namespace {

using test_support::ScopedEnv;

class OnDevice : public ::testing::Test {
 protected:
  std::string helper(const std::string& body) { return test_support::write_script(env.home() / "helper", body).string(); }
  test_support::SummaryEnv env;
};

TEST_F(OnDevice, NotAvailableOnLinuxWithoutAHelper) {
  const ScopedEnv none("ORVANE_APPLE_FM_HELPER", std::nullopt);
  EXPECT_FALSE(is_available());
  EXPECT_EQ(generate("s", "p").error(), "on-device model not available on this platform");
  EXPECT_FALSE(std::filesystem::exists(env.home() / "data" / "bin"));  // nothing built
  EXPECT_FALSE(std::filesystem::exists(env.home() / "data" / "lib"));

  const ScopedEnv missing("ORVANE_APPLE_FM_HELPER", (env.home() / "nothing").string());
  EXPECT_FALSE(is_available());
  EXPECT_EQ(generate("s", "p").error(), "apple-fm helper not available");
}

TEST_F(OnDevice, AHelperIsSpokenToWithItsProtocol) {
  const std::string log = (env.home() / "input").string();
  const ScopedEnv named(
      "ORVANE_APPLE_FM_HELPER",
      helper("case \"$1\" in\n"
             "  capabilities) echo '{\"kind\":\"capabilities\",\"schemaVersion\":1,\"runtimeSupported\":true,"
             "\"availability\":\"available\"}' ;;\n"
             "  generate) cp \"$3\" '" + log + "'; stat -c %a \"$3\" >> '" + log + ".mode';"
             " printf '%s\\n' '{\"kind\":\"generation\",\"schemaVersion\":1,\"text\":\"KEY POINTS:\\n- x\"}';"
             " exit 3 ;;\n"
             "esac"));
  EXPECT_TRUE(is_available());
  const auto answer = generate("sys", "the prompt");  // a failed exit with a result still answers
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "KEY POINTS:\n- x");
  EXPECT_EQ(nlohmann::json::parse(test_support::read_text(log)),
            nlohmann::json({{"prompt", "the prompt"}, {"systemPrompt", "sys"}}));
  EXPECT_EQ(test_support::read_text(log + ".mode"), "600\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(env.home() / "data" / "tmp")) left.push_back(entry.path());
  EXPECT_TRUE(left.empty());
}

TEST_F(OnDevice, HelperAnswersTable) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"kind":"generation","schemaVersion":1})", "apple-fm helper returned neither text nor error"},
      {R"({"kind":"generation","schemaVersion":1,"text":"t","error":"boom"})", "boom"},
  };
  for (const auto& [output, expect] : cases) {
    const ScopedEnv named("ORVANE_APPLE_FM_HELPER", helper("echo '" + output + "'"));
    EXPECT_EQ(generate("s", "p").error(), expect);
  }
  const ScopedEnv unavailable(
      "ORVANE_APPLE_FM_HELPER",
      helper(R"(echo '{"kind":"capabilities","schemaVersion":1,"runtimeSupported":true,"availability":"unavailable"}')"));
  EXPECT_FALSE(is_available());
}

}  // namespace
}  // namespace orvane::summarize::apple_fm
