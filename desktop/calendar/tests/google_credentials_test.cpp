// The Google client in force and the credentials in the keyring: which client wins,
// the tokens' stored form, a refused read remembered until the settings move, and the
// three client commands against a settings file and a fake keyring, with the file
// kept byte for byte whenever a command refuses.
#include <gtest/gtest.h>

#include <atomic>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

// The outcome with its error as the user reads it.
template <class T>
std::expected<T, std::string> texted(const std::expected<T, CalendarError>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().text());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return *outcome;
}

namespace fs = std::filesystem;
using platform::secret_service::FakeSecretStore;
using platform::secret_service::SecretFault;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

// A client identifier no other test uses, so no cached read of another test answers.
std::string fresh_client_id() {
  static std::atomic<int> n{0};
  return fmt::format("123456789012-test{}.apps.googleusercontent.com", ++n);
}

std::string settings_text(std::string_view client_id, std::initializer_list<std::string_view> accounts = {}) {
  std::string text = fmt::format("[calendar]\ngoogle_client_id = \"{}\"\n", client_id);
  for (std::string_view id : accounts)
    text += fmt::format("\n[[calendar.google_accounts]]\nid = \"{}\"\nemail = \"{}\"\n", id, id);
  return text;
}

// A settings file read through a snapshot over it, a data folder and a keyring of the
// test's own; no client in the environment unless a test names one. The environment's
// settings path names another file, so a read around the snapshot sees no client and
// no account.
class GoogleCredentials : public ::testing::Test {
 protected:
  void write_settings(const std::string& text) { write_text(config_, text); }
  std::string settings() const { return read_text(config_); }
  std::optional<std::string> item(std::string_view account) {
    return keys::read_item(token_service, account).value_or(std::nullopt);
  }

  TempDir dir_;
  fs::path config_ = dir_ / "config.toml";
  std::shared_ptr<const desktop_state::Settings> settings_ = std::make_shared<const desktop_state::Settings>(config_);
  ScopedEnv config_env_{"ORVANE_CONFIG_PATH", (dir_ / "elsewhere.toml").string()};
  ScopedEnv data_env_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  ScopedEnv id_env_{"PELLUM_GOOGLE_CLIENT_ID", std::nullopt};
  ScopedEnv secret_env_{"PELLUM_GOOGLE_CLIENT_SECRET", std::nullopt};
  FakeSecretStore keyring_;
  keys::ScopedSecretStore scoped_{keyring_};
};

TEST(GoogleClientId, TheIdentifierCheck) {
  const std::string project(12, '1');
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {project + "-abc.apps.googleusercontent.com", true},
      {"A-b-9.apps.googleusercontent.com", true},
      {".apps.googleusercontent.com", false},
      {"a_b.apps.googleusercontent.com", false},
      {"a b.apps.googleusercontent.com", false},
      {"abc.apps.googleusercontent.org", false},
      {std::string(512 - client_id_suffix.size(), 'a') + std::string(client_id_suffix), true},
      {std::string(513 - client_id_suffix.size(), 'a') + std::string(client_id_suffix), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_client_id(c.id), c.valid) << c.id;
}

TEST_F(GoogleCredentials, TheEnvironmentThenTheSettingsThenTheBuildAndEachOneSecret) {
  struct Case {
    const char* name;
    std::optional<std::string> env_id, env_secret;
    std::string saved_id;
    std::optional<std::string> registration;  // the saved client's secret item
    BuiltInClient built_in;
    std::expected<GoogleOAuthClient, std::string> client;
  };
  const std::string env_id = fresh_client_id(), saved_a = fresh_client_id(), saved_b = fresh_client_id(),
                    built = fresh_client_id();
  const BuiltInClient shipped{built, "built-secret"};
  const Case cases[] = {
      {"environment, trimmed, never the build's secret", "  " + env_id + "\n", std::nullopt, saved_a, "s", shipped,
       GoogleOAuthClient{env_id, std::nullopt, ClientSource::Environment}},
      {"environment with its secret", env_id, "env-secret", "", std::nullopt, shipped,
       GoogleOAuthClient{env_id, "env-secret", ClientSource::Environment}},
      {"an invalid environment value does not fall through", "not-a-client", std::nullopt, saved_a, "s", shipped,
       std::unexpected(std::string(invalid_client_id))},
      {"saved, with its item", std::nullopt, "env-secret", saved_a, "saved-secret", shipped,
       GoogleOAuthClient{saved_a, "saved-secret", ClientSource::Saved}},
      {"saved, without its item", "", std::nullopt, saved_b, std::nullopt, shipped,
       std::unexpected(std::string(main::google_keyring_problem))},
      {"the build's, the environment's secret ignored", std::nullopt, "env-secret", "", std::nullopt, shipped,
       GoogleOAuthClient{built, "built-secret", ClientSource::Bundled}},
      {"none at all", std::nullopt, std::nullopt, " ", std::nullopt, {}, std::unexpected(std::string(no_client))},
  };
  for (const Case& c : cases) {
    const ScopedEnv id("PELLUM_GOOGLE_CLIENT_ID", c.env_id);
    const ScopedEnv secret("PELLUM_GOOGLE_CLIENT_SECRET", c.env_secret);
    const ScopedBuiltInClient build(c.built_in);
    write_settings(settings_text(c.saved_id));
    const auto item = c.registration ? keys::store_item(token_service, client_registration, *c.registration)
                                     : keys::clear_item(token_service, client_registration);
    ASSERT_TRUE(item);
    EXPECT_EQ(texted(resolve_oauth_client(*settings_)), c.client) << c.name;
    if (c.client) {
      EXPECT_EQ(token_cache_key(*settings_).value(),
                std::string(client_source_name(c.client->source)) + ":" + c.client->client_id);
    }
  }
}

// Every token read resolves the client: with the environment's, a settings file that
// does not load is not read (and kept aside) each time.
TEST_F(GoogleCredentials, AClientInTheEnvironmentLeavesTheSettingsUnread) {
  const ScopedEnv id("PELLUM_GOOGLE_CLIENT_ID", fresh_client_id());
  write_settings("[calendar\n");
  ASSERT_TRUE(resolve_oauth_client(*settings_));
  EXPECT_EQ(settings_->parses(), 0u);
}

TEST_F(GoogleCredentials, TokensStoredFormAndWhatAValueReadsAs) {
  const ScopedEnv id("PELLUM_GOOGLE_CLIENT_ID", fresh_client_id());
  const Tokens tokens{"ya29", "1//r", 1767225600, "client.apps"};
  ASSERT_TRUE(save_tokens(*settings_, "acct-1", tokens));
  EXPECT_EQ(item("acct-1"),
            R"({"access_token":"ya29","refresh_token":"1//r","expires_at":1767225600,"client_id":"client.apps"})");
  EXPECT_EQ(read_tokens(*settings_, "acct-1"), tokens);

  struct Case {
    std::string_view value;
    std::expected<Tokens, std::string> read;
  };
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":-1})", Tokens{"a", "r", -1, std::nullopt}},
      {R"({"access_token":"a","refresh_token":"r","expires_at":7,"client_id":null})", Tokens{"a", "r", 7, {}}},
      {R"({"access_token":"a","refresh_token":"r"})", std::unexpected(std::string(invalid_credentials))},
      {R"({"access_token":"a","refresh_token":"r","expires_at":7.5})",
       std::unexpected(std::string(invalid_credentials))},
      {"not json", std::unexpected(std::string(invalid_credentials))},
  };
  for (const Case& c : cases) {
    // A fresh client key for each value: successful reads are kept for the process.
    const ScopedEnv fresh("PELLUM_GOOGLE_CLIENT_ID", fresh_client_id());
    ASSERT_TRUE(keys::store_item(token_service, "acct-1", c.value));
    EXPECT_EQ(texted(read_tokens(*settings_, "acct-1")), c.read) << c.value;
  }
  Tokens bad = tokens;
  bad.refresh_token = "\xc3";
  EXPECT_EQ(save_tokens(*settings_, "acct-1", bad).error().text(), save_failed);
}

TEST_F(GoogleCredentials, ARefusedReadIsRememberedUntilTheSettingsMove) {
  const ScopedEnv id("PELLUM_GOOGLE_CLIENT_ID", fresh_client_id());
  ASSERT_TRUE(keys::store_item(token_service, "acct", R"({"access_token":"a","refresh_token":"r","expires_at":1})"));
  keyring_.set_fault(SecretFault::Denied);
  EXPECT_EQ(read_tokens(*settings_, "acct").error().text(), main::google_keyring_problem);
  keyring_.set_fault(std::nullopt);
  const int calls = keyring_.calls();
  EXPECT_EQ(read_tokens(*settings_, "acct").error().text(), main::google_keyring_problem);
  EXPECT_EQ(keyring_.calls(), calls) << "the keyring is not asked again";
  invalidate_cache();
  EXPECT_TRUE(read_tokens(*settings_, "acct"));
  // A success stays through a settings change.
  keyring_.set_fault(SecretFault::Denied);
  bump_settings_generation();
  EXPECT_TRUE(read_tokens(*settings_, "acct"));
  keyring_.set_fault(std::nullopt);
}

TEST_F(GoogleCredentials, SavingTheClient) {
  const std::string first = fresh_client_id(), second = fresh_client_id();
  write_settings(settings_text(""));
  EXPECT_EQ(save_oauth_client(*settings_, "no client", std::nullopt).error().text(), enter_client_id);

  const std::uint64_t before = settings_generation();
  ASSERT_TRUE(save_oauth_client(*settings_, " " + first + " ", "secret-1"));
  EXPECT_GT(settings_generation(), before);
  EXPECT_EQ(settings_->load().calendar.google_client_id, first);
  EXPECT_EQ(item(client_registration), "secret-1");
  EXPECT_EQ(resolve_oauth_client(*settings_).value().client_secret, "secret-1");

  // The same client without a secret keeps the stored one; an empty secret removes it.
  ASSERT_TRUE(save_oauth_client(*settings_, first, std::nullopt));
  EXPECT_EQ(item(client_registration), "secret-1");
  ASSERT_TRUE(save_oauth_client(*settings_, first, ""));
  EXPECT_EQ(item(client_registration), std::nullopt);
  ASSERT_TRUE(save_oauth_client(*settings_, first, "secret-2"));
  // Another client without a secret drops the old client's secret.
  ASSERT_TRUE(save_oauth_client(*settings_, second, std::nullopt));
  EXPECT_EQ(item(client_registration), std::nullopt);

  // With an account connected the client stays: settings and keyring untouched.
  write_settings(settings_text(second, {"a@example.com"}));
  ASSERT_TRUE(keys::store_item(token_service, client_registration, "kept"));
  const std::string connected = settings();
  EXPECT_EQ(save_oauth_client(*settings_, first, "other").error().text(), disconnect_accounts_first);
  EXPECT_EQ(settings(), connected);
  EXPECT_EQ(item(client_registration), "kept");

  // A file that does not load is refused and kept byte for byte.
  write_settings("[calendar\ngoogle_client_id = 1");
  EXPECT_EQ(save_oauth_client(*settings_, first, std::nullopt).error().text(), settings_save_failed);
  EXPECT_EQ(settings(), "[calendar\ngoogle_client_id = 1");

  keyring_.set_fault(SecretFault::Denied);
  write_settings(settings_text(""));
  EXPECT_EQ(save_oauth_client(*settings_, first, "s").error().text(), client_keyring_failed);
  EXPECT_EQ(settings_->load().calendar.google_client_id, "");
  keyring_.set_fault(std::nullopt);
}

TEST_F(GoogleCredentials, ImportingGooglesClientFile) {
  const std::string id = fresh_client_id();
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: a folder
    std::expected<void, std::string> outcome;
  };
  const Case cases[] = {
      {"a web client", R"({"web":{"client_id":"x"}})", std::unexpected(std::string(client_not_desktop))},
      {"not JSON", "{installed", std::unexpected(std::string(client_file_not_json))},
      {"no identifier", R"({"installed":{"client_id":7}})", std::unexpected(std::string(client_file_without_id))},
      {"one byte too large", std::string(max_client_file_bytes + 1, ' '),
       std::unexpected(std::string(client_file_unfit))},
      {"a folder", std::nullopt, std::unexpected(std::string(client_file_unfit))},
      {"a desktop client", fmt::format(R"({{"installed":{{"client_id":"{}","client_secret":"GOCSPX-1"}}}})", id), {}},
  };
  for (const Case& c : cases) {
    write_settings(settings_text(""));
    const fs::path file = dir_ / "client.json";
    fs::remove_all(file);
    if (c.text)
      write_text(file, *c.text);
    else
      fs::create_directory(file);
    EXPECT_EQ(texted(import_credentials(*settings_, file)), c.outcome) << c.name;
  }
  EXPECT_EQ(settings_->load().calendar.google_client_id, id);
  EXPECT_EQ(item(client_registration), "GOCSPX-1");
  EXPECT_EQ(import_credentials(*settings_, dir_ / "missing.json").error().text(), client_file_unopened);
}

TEST_F(GoogleCredentials, DisconnectingAnAccount) {
  const std::string id = fresh_client_id();
  const ScopedEnv client("PELLUM_GOOGLE_CLIENT_ID", id);
  write_settings(settings_text(id, {"a@example.com", "b@example.com"}));
  ASSERT_TRUE(save_tokens(*settings_, "a@example.com", Tokens{"at", "rt", 1, id}));
  ASSERT_TRUE(save_tokens(*settings_, "b@example.com", Tokens{"at-b", "rt-b", 1, id}));
  const fs::path cache = dir_ / "data" / "calendar-cache.json";
  fs::create_directories(cache.parent_path());
  write_text(cache, "{}");
  const auto soon = base::timefmt::Clock::now() + std::chrono::minutes(10);
  calendar::CalendarEvent standup;
  standup.title = "Standup";
  standup.start = base::timefmt::rfc3339_local(soon);
  standup.end = base::timefmt::rfc3339_local(soon + std::chrono::hours(1));
  calendar::set_google_events({standup});
  ASSERT_EQ(calendar::google_upcoming(60).size(), 1u);

  EXPECT_EQ(disconnect_account(*settings_, "c@example.com").error().text(), account_not_found);
  // A keyring that refuses keeps the account configured.
  keyring_.set_fault(SecretFault::Denied);
  const std::string both = settings();
  EXPECT_EQ(disconnect_account(*settings_, "a@example.com").error().text(), account_keyring_failed);
  EXPECT_EQ(settings(), both);
  keyring_.set_fault(std::nullopt);

  ASSERT_TRUE(disconnect_account(*settings_, "a@example.com"));
  EXPECT_EQ(item("a@example.com"), std::nullopt);
  EXPECT_EQ(read_tokens(*settings_, "a@example.com").error().text(), main::google_keyring_problem);
  EXPECT_EQ(read_tokens(*settings_, "b@example.com").value().access_token, "at-b");
  const auto accounts = settings_->load().calendar.google_accounts;
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].id, "b@example.com");
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(calendar::google_upcoming(60).empty());

  // The item already gone: still disconnected.
  ASSERT_TRUE(keys::clear_item(token_service, "b@example.com"));
  ASSERT_TRUE(disconnect_account(*settings_, "b@example.com"));
  EXPECT_TRUE(settings_->load().calendar.google_accounts.empty());

  write_settings("[calendar\n");
  EXPECT_EQ(disconnect_account(*settings_, "b@example.com").error().text(), disconnect_failed);
  EXPECT_EQ(settings(), "[calendar\n");
}

TEST_F(GoogleCredentials, TheCommandsAnswerTheCalendarsUserErrors) {
  namespace dd = desktop_dispatch;
  write_settings(settings_text(""));
  dd::Rows rows;
  dd::Managed managed;
  const dd::Grants grants =
      *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_google_calendar_configure",)"
                         R"("cmd_google_calendar_import_credentials","cmd_google_calendar_disconnect"]}})");
  desktop_test_support::FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
  bind_google_client_rows(rows, settings_);

  const std::string id = fresh_client_id();
  EXPECT_EQ(invoke.answer("cmd_google_calendar_configure", nlohmann::json{{"clientId", id}, {"clientSecret", nullptr}}),
            dd::success("null"));
  EXPECT_EQ(settings_->load().calendar.google_client_id, id);
  const auto code = [](const dd::Answer& a) { return nlohmann::json::parse(a.json).value("code", ""); };
  const dd::Answer bad = invoke.answer("cmd_google_calendar_configure", nlohmann::json{{"clientId", "x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(code(bad), "calendar.setup_needed");
  EXPECT_EQ(code(invoke.answer("cmd_google_calendar_disconnect", nlohmann::json{{"accountId", "nobody"}})),
            "calendar.reconnect");
  EXPECT_EQ(code(invoke.answer("cmd_google_calendar_import_credentials", nlohmann::json{{"path", "/nonexistent"}})),
            "calendar.setup_needed");
}

}  // namespace
}  // namespace orvane::desktop_calendar::google_calendar
