// The account's state as the pages read it: no service, the first read of the stored
// session, a keyring that refuses and is asked again, an attempt in progress, and the
// sync figures with and without a pass of this session.
#include "orvane/desktop_accounts/cloud_account_state.hpp"

#include <gtest/gtest.h>

#include "cloud_fixture.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/cloud/notes_ledger.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_accounts/cloud_sign_in.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"

namespace orvane::desktop_sharing::cloud_test {
namespace {

using cloud::cloud_sync::CloudSettings;
using platform::secret_service::SecretFault;

void save_settings(const CloudSettings& settings) {
  ASSERT_TRUE(cloud::cloud_sync::save_settings(desktop_accounts::cloud_account::cloud_folder(), settings));
}

void save_synced_entries(std::size_t synced, std::size_t behind) {
  cloud::cloud_sync::SyncState state;
  state.version = cloud::cloud_sync::sync_state_version;
  state.device_id = "device-1";
  state.user_id = "u-1";
  for (std::size_t i = 0; i < synced + behind; ++i) {
    cloud::cloud_sync::Entry entry;
    entry.status.kind = i < synced ? cloud::cloud_sync::EntryStatus::Synced : cloud::cloud_sync::EntryStatus::Behind;
    state.entries["m-" + std::to_string(i)] = entry;
  }
  ASSERT_TRUE(cloud::cloud_sync::save_state(desktop_accounts::cloud_account::cloud_folder(), state));
}

using CloudStateTest = desktop_accounts::cloud_test::CloudFixture;

TEST_F(CloudStateTest, WithoutAServiceNothingIsReadAndTheIndicatorSaysUnavailable) {
  store(desktop_accounts::cloud_test::stored_session);
  const test_support::ScopedEnv no_url("PELLUM_CLOUD_URL", std::nullopt);
  const int calls = keyring.calls();
  const auto state = status(true);
  EXPECT_FALSE(state.available);
  EXPECT_EQ(state.phase, "signed_out");
  EXPECT_EQ(state.indicator.kind, cloud_sync::cloud_status::Indicator::Unavailable);
  EXPECT_EQ(keyring.calls(), calls);
}

TEST_F(CloudStateTest, TheFirstReadFindsTheStoredSessionOrNone) {
  store(desktop_accounts::cloud_test::stored_session);
  auto state = status();
  EXPECT_TRUE(state.available);
  EXPECT_EQ(state.phase, "signed_in");
  EXPECT_EQ(state.email, "ada@example.com");
  EXPECT_EQ(state.method, "google");
  EXPECT_FALSE(state.error);

  // What a damaged item or none reads as, each on a fresh start.
  for (const std::string_view item : {"{}", "not json", ""}) {
    desktop_accounts::cloud_account::CloudAccount fresh;
    if (item.empty()) ASSERT_TRUE(desktop_accounts::cloud_account::delete_session());
    else
      ASSERT_TRUE(keys::store_item(desktop_accounts::cloud_account::session_service,
                                   desktop_accounts::cloud_account::session_account, item));
    state = desktop_accounts::cloud_account::cloud_state(fresh, false, *desktop_state::Settings::program());
    EXPECT_EQ(state.phase, "signed_out") << item;
    EXPECT_FALSE(state.error) << item;
  }
}

TEST_F(CloudStateTest, ARefusedKeyringIsAskedAgainOnlyWithRetry) {
  store(desktop_accounts::cloud_test::stored_session);
  keyring.set_fault(SecretFault::Denied);
  auto state = status();
  EXPECT_EQ(state.phase, "signed_out");
  ASSERT_TRUE(state.error);
  EXPECT_EQ(state.error->code, "cloud.keychain_denied");
  EXPECT_EQ(state.error->detail, "keychain read denied");

  keyring.set_fault(std::nullopt);
  const int calls = keyring.calls();
  state = status();
  EXPECT_EQ(keyring.calls(), calls) << "only a retry reads the keyring again";
  EXPECT_TRUE(state.error);

  state = status(true);
  EXPECT_EQ(state.phase, "signed_in");
  EXPECT_FALSE(state.error);
}

TEST_F(CloudStateTest, ARetryWhileSignedInKeepsTheSameSessionAndNoticesARemovedOne) {
  store(desktop_accounts::cloud_test::stored_session);
  ASSERT_EQ(status().phase, "signed_in");
  const auto before = generation();
  account.with([](desktop_accounts::cloud_account::CloudAccountState& s) {
    s.error = UserError::make("cloud.sync_failed", {}, "");
  });
  auto state = status(true);
  EXPECT_EQ(state.phase, "signed_in");
  EXPECT_FALSE(state.error);
  EXPECT_EQ(generation(), before) << "the very session already held is no new phase";

  ASSERT_TRUE(desktop_accounts::cloud_account::delete_session());
  EXPECT_EQ(status(true).phase, "signed_out");
  EXPECT_GT(generation(), before);
}

TEST_F(CloudStateTest, DuringAnEmailAttemptTheAddressShowsAndRetryReadsNothing) {
  store(desktop_accounts::cloud_test::stored_session);
  ASSERT_TRUE(desktop_accounts::cloud_account::begin_sign_in(
      account, desktop_accounts::cloud_account::phase::EmailSent{"ada@example.com", {}}));
  const int calls = keyring.calls();
  const auto state = status(true);
  EXPECT_EQ(keyring.calls(), calls);
  EXPECT_EQ(state.phase, "email_sent");
  EXPECT_EQ(state.pending_email, "ada@example.com");
  EXPECT_FALSE(state.email);
  EXPECT_EQ(state.indicator.kind, cloud_sync::cloud_status::Indicator::SigningIn);
}

TEST_F(CloudStateTest, SyncFiguresFollowTheSettingsTheStateFileAndThePassReport) {
  store(desktop_accounts::cloud_test::stored_session);
  save_settings({.enabled = false, .standalone_notes = true});
  auto state = status();
  EXPECT_FALSE(state.enabled);
  EXPECT_TRUE(state.standalone_notes);
  EXPECT_EQ(state.indicator.kind, cloud_sync::cloud_status::Indicator::SyncOff);

  save_settings({.enabled = true});
  state = status();
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.indicator.kind, cloud_sync::cloud_status::Indicator::Syncing);
  EXPECT_EQ(state.to_json()["indicator"], json::Json({{"kind", "syncing"}, {"notes", nullptr}}));
  EXPECT_FALSE(state.last_synced_at);
  EXPECT_FALSE(state.in_cloud) << "no sync-state.json yet";

  save_synced_entries(3, 2);
  EXPECT_EQ(status().in_cloud, 3u);

  account.with([](desktop_accounts::cloud_account::CloudAccountState& s) {
    s.last_report = cloud_sync::SyncSummary{.applied = 4, .rejected = 0, .pending = 1, .synced = 7};
  });
  state = status();
  EXPECT_EQ(state.in_cloud, 7u);
  EXPECT_EQ(state.pending, 1u);
  EXPECT_FALSE(state.rejected) << "no rejection is null, not 0";

  desktop_accounts::cloud_account::sign_out(services());
  state = status();
  EXPECT_EQ(state.phase, "signed_out");
  EXPECT_FALSE(state.in_cloud);
  EXPECT_FALSE(state.pending);
  EXPECT_FALSE(state.rejected);
  EXPECT_FALSE(state.sync_error);
  EXPECT_FALSE(state.syncing);
}

TEST_F(CloudStateTest, ThePagesGetEveryKeyInItsPlace) {
  const auto written = status().to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "phase", "email", "pending_email", "enabled",
                                            "standalone_notes", "syncing", "last_synced_at", "in_cloud", "pending",
                                            "rejected", "error", "sync_error", "indicator", "method", "web_url",
                                            "ai_notes"}));
  EXPECT_EQ(written["ai_notes"], json::Json({{"on", false},
                                             {"consent_version", 2},
                                             {"needs_consent", true},
                                             {"offer", false},
                                             {"own_key", false},
                                             {"usage", {{"written_this_month", 0}, {"last", nullptr}}}}));
}

// The hosted notes ledger the gateway keeps in the cloud folder is what the account view
// tells of the notes it wrote: this month's count and the last call, whatever its end;
// a month gone by counts nothing, its last call still told.
TEST_F(CloudStateTest, TheAiNotesUsageIsTheLedgersMonthAndLastCall) {
  namespace notes = cloud::cloud_notes;
  const auto at = [](std::int64_t secs) { return base::timefmt::Clock::time_point(std::chrono::seconds(secs)); };
  const auto folder = desktop_accounts::cloud_account::cloud_folder();
  save_settings({.ai_notes = true, .ai_notes_consent = 2});  // the gateway records only for an account opted in
  ASSERT_TRUE(notes::record_call(folder, at(desktop_accounts::cloud_test::test_now - 7200), {.wrote = true}));
  ASSERT_TRUE(notes::record_call(folder, at(desktop_accounts::cloud_test::test_now - 3600), {.wrote = true}));
  ASSERT_TRUE(notes::record_call(folder, at(desktop_accounts::cloud_test::test_now - 60),
                                 {.wrote = false, .code = "cloud.notes_timeout"}));
  const json::Json usage = status().to_json()["ai_notes"]["usage"];
  const std::string last_at = notes::load_ledger(folder).last->at;
  EXPECT_EQ(usage, json::Json({{"written_this_month", 2},
                               {"last", {{"wrote", false}, {"code", "cloud.notes_timeout"}, {"at", last_at}}}}));

  now = desktop_accounts::cloud_test::test_now + 40LL * 24 * 3600;
  EXPECT_EQ(status().to_json()["ai_notes"]["usage"]["written_this_month"], 0) << "a month gone by";
  EXPECT_EQ(status().to_json()["ai_notes"]["usage"]["last"]["at"], last_at);
}

TEST_F(CloudStateTest, TheRowsAnswerTheStateInOrderAndRejectWithTheRecord) {
  namespace dd = desktop_dispatch;
  dd::Rows rows;
  dd::Managed managed;
  cloud_account::bind_cloud_session_rows(rows, services());
  std::string names;
  for (const auto& entry : dd::command_table())
    names += (names.empty() ? "\"" : ",\"") + std::string(entry.name) + "\"";
  const dd::Grants grants = *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":[)" + names + "]}}");
  desktop_test_support::FakeInvoke invoke(rows, grants, managed);

  const dd::Answer state = invoke.answer("cmd_cloud_status", nlohmann::json{{"retry", nullptr}});
  ASSERT_TRUE(state.ok) << state.json;
  EXPECT_TRUE(state.json.starts_with(R"({"available":true,"phase":"signed_out","email":null,)")) << state.json;
  EXPECT_FALSE(invoke.answer("cmd_cloud_status", nlohmann::json{{"retry", "yes"}}).ok);
  EXPECT_FALSE(invoke.answer("cmd_cloud_verify_code", nlohmann::json::object()).ok);

  const dd::Answer refused = invoke.answer("cmd_cloud_verify_code", nlohmann::json{{"code", "123456"}});
  ASSERT_FALSE(refused.ok);
  const auto error = nlohmann::json::parse(refused.json);
  EXPECT_EQ(error["code"], "cloud.link_expired");
  EXPECT_EQ(error["detail"], "no pending email");
  EXPECT_TRUE(invoke.answer("cmd_cloud_sign_out", nlohmann::json::object()).ok);
  EXPECT_TRUE(invoke.answer("cmd_cloud_cancel_sign_in", nlohmann::json::object()).ok);
}

TEST(CloudAuthUserError, EachKindHasItsCodeAndDetail) {
  using cloud::cloud_auth::AuthError;
  struct Case {
    AuthError error;
    std::string_view code;
    std::string_view detail;
  };
  const Case cases[] = {
      {AuthError::Offline{"could not connect"}, "network.offline", "could not connect"},
      {AuthError::Canceled{}, "cloud.sign_in_canceled", "Canceled"},
      {AuthError::Expired{}, "cloud.link_expired", "Expired"},
      {AuthError::EmailInvalid{}, "cloud.email_invalid", "EmailInvalid"},
      {AuthError::RateLimited{}, "cloud.rate_limited", "RateLimited"},
      {AuthError::SessionEnded{}, "cloud.session_expired", "SessionEnded"},
      {AuthError::Failed{"status 500"}, "cloud.sign_in_failed", "status 500"},
  };
  for (const Case& c : cases) {
    const UserError error = desktop_accounts::cloud_account::auth_user_error(c.error, "cloud.test");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.detail, c.detail);
  }
  EXPECT_EQ(desktop_accounts::cloud_account::auth_user_error(AuthError::Offline{"x"}, "cloud.test").message,
            "Pellum couldn’t reach Pellum Cloud. Check your connection, then Retry.");
}

}  // namespace
}  // namespace orvane::desktop_sharing::cloud_test
