// The OpenAI-compatible key's rows called as the settings page calls them: the key goes
// to the keyring and the in-memory key store, never to the settings file or the
// environment; clearing leaves a key the user exported alone.
#include "orvane/desktop_accounts/provider_key_rows.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_sharing {
namespace {

namespace dd = desktop_dispatch;
using desktop_test_support::FakeInvoke;
using test_support::ScopedEnv;

constexpr const char* variable = "ORVANE_OPENAI_COMPATIBLE_API_KEY";

// Every command granted to the calling window: which window may call them is the
// grants' concern, not these rows'.
dd::Grants all_to_main() {
  std::string names;
  for (const auto& entry : dd::command_table())
    names += (names.empty() ? "\"" : ",\"") + std::string(entry.name) + "\"";
  return *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":[)" + names + "]}}");
}

std::string status(bool key_set, bool stored, std::string_view message) {
  return nlohmann::json{{"supported", true},     {"keySet", key_set},  {"storedKeySet", stored},
                        {"storageLabel", "system keyring"}, {"envVar", variable}, {"message", message}}
      .dump();
}

struct KeyRows : ::testing::Test {
  void SetUp() override { summarize::clear_stored_key(variable); }
  void TearDown() override { summarize::clear_stored_key(variable); }
  platform::secret_service::FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
  ScopedEnv unset{variable, std::nullopt};
  // A settings path of the test's own: others in this program write the shared one.
  test_support::TempDir dir;
  ScopedEnv config{"ORVANE_CONFIG_PATH", (dir.path() / "config.toml").string()};
  dd::Rows rows;
  dd::Managed managed;
};

TEST_F(KeyRows, SetClearAndStatus) {
  desktop_accounts::provider_keys::bind_provider_key_rows(rows, desktop_state::Settings::program());
  const dd::Grants grants = all_to_main();
  FakeInvoke invoke(rows, grants, managed);
  const std::string saved = status(true, true, "Key saved in system keyring.");
  const std::string none = status(false, false, "Paste a key once. Pellum stores it in system keyring.");
  struct Case {
    std::string command;
    nlohmann::json args;
    dd::Answer answer;
  };
  const Case cases[] = {
      {"cmd_openai_compatible_secret_status", nlohmann::json::object(), {true, none}},
      {"cmd_set_openai_compatible_api_key", nlohmann::json::object(),
       {false, R"("invalid args `apiKey` for command `cmd_set_openai_compatible_api_key`: command cmd_set_openai_compatible_api_key missing required key apiKey")"}},
      {"cmd_set_openai_compatible_api_key", {{"apiKey", "  \n"}}, {false, R"("Paste an API key first.")"}},
      {"cmd_set_openai_compatible_api_key", {{"apiKey", " sk-compat\n"}}, {true, saved}},
      {"cmd_openai_compatible_secret_status", nlohmann::json::object(), {true, saved}},
      {"cmd_clear_openai_compatible_api_key", nlohmann::json::object(), {true, none}},
  };
  for (const Case& c : cases) {
    const dd::Answer got = invoke.answer(c.command, c.args);
    EXPECT_EQ(got.ok, c.answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(got.json, c.answer.json) << c.command << " " << c.args.dump();
    if (c.command == "cmd_set_openai_compatible_api_key" && got.ok) {
      EXPECT_EQ(keys::read_stored_key(variable).value(), "sk-compat");
      EXPECT_EQ(summarize::stored_key(variable), "sk-compat");
    }
  }
  EXPECT_FALSE(summarize::stored_key(variable));
  EXPECT_EQ(keys::read_stored_key(variable).value(), std::nullopt);
  EXPECT_EQ(std::getenv(variable), nullptr) << "never put into the environment";
  EXPECT_FALSE(std::filesystem::exists(config::Config::config_path())) << "never recorded in the settings";
}

TEST_F(KeyRows, AnExportedKeyIsLeftAloneAndARefusingKeyringIsTheReply) {
  desktop_accounts::provider_keys::bind_provider_key_rows(rows, desktop_state::Settings::program());
  const dd::Grants grants = all_to_main();
  FakeInvoke invoke(rows, grants, managed);
  const ScopedEnv exported(variable, "sk-user");
  EXPECT_EQ(invoke.answer("cmd_clear_openai_compatible_api_key", nlohmann::json::object()).json,
            status(true, false, "Using ORVANE_OPENAI_COMPATIBLE_API_KEY from this app environment."));
  EXPECT_STREQ(std::getenv(variable), "sk-user");

  keyring.set_fault(platform::secret_service::SecretFault::Denied);
  const dd::Answer refused = invoke.answer("cmd_set_openai_compatible_api_key", nlohmann::json{{"apiKey", "sk-new"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Could not save API key to the system keyring: fake keyring fault")");
  EXPECT_FALSE(summarize::stored_key(variable)) << "not kept in memory when the keyring refused";
}

TEST(CloudRows, OpenWebOnlyInsideTheWebApplication) {
  dd::Rows rows;
  dd::Managed managed;
  std::vector<std::string> opened;
  std::string base = "https://app.pellum.test";
  cloud_account::bind_cloud_account_rows(rows, {[&] { return base; },
                                                [&](std::string_view link) -> std::expected<void, cloud::cloud_sync::CloudError> {
                                                  opened.emplace_back(link);
                                                  return {};
                                                }});
  const dd::Grants grants = all_to_main();
  FakeInvoke invoke(rows, grants, managed);
  const std::string refused = "refused a link outside the web view";
  struct Case {
    nlohmann::json args;
    std::optional<std::string> opens;  // none: refused with `refused`
  };
  const Case cases[] = {
      {nlohmann::json::object(), "https://app.pellum.test/"},
      {{{"url", nullptr}}, "https://app.pellum.test/"},
      {{{"url", "https://app.pellum.test"}}, "https://app.pellum.test"},
      {{{"url", "https://app.pellum.test/meetings/1"}}, "https://app.pellum.test/meetings/1"},
      {{{"url", "https://app.pellum.test.evil.example/"}}, std::nullopt},
      {{{"url", "https://app.pellum.testing/"}}, std::nullopt},
      {{{"url", "https://evil.example/?https://app.pellum.test/"}}, std::nullopt},
      {{{"url", "file:///etc/passwd"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    opened.clear();
    const dd::Answer got = invoke.answer("cmd_cloud_open_web", c.args);
    if (c.opens) {
      EXPECT_TRUE(got.ok) << c.args.dump();
      EXPECT_EQ(got.json, "null");
      EXPECT_EQ(opened, std::vector<std::string>{*c.opens});
    } else {
      EXPECT_FALSE(got.ok) << c.args.dump();
      const auto error = nlohmann::json::parse(got.json);
      EXPECT_EQ(error["code"], "cloud.sync_failed");
      EXPECT_EQ(error["detail"], refused);
      EXPECT_TRUE(opened.empty()) << c.args.dump();
    }
  }
  base.clear();
  EXPECT_FALSE(invoke.answer("cmd_cloud_open_web", nlohmann::json::object()).ok) << "no web address: nothing opens";
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace orvane::desktop_sharing
