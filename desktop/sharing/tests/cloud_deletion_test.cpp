// Deleting the cloud data and the cloud account against the hosted service's stand-in:
// sync turns off first and stays off, the local bookkeeping goes only after the
// service's answer and only for the same session, and the notes here stay.
#include "orvane/desktop_sharing/cloud_deletion.hpp"

#include <gtest/gtest.h>

#include "cloud_sync_fixture.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"

namespace orvane::desktop_sharing::cloud_test {

using desktop_accounts::cloud_account::CloudAccountState;

namespace {

using cloud::cloud_sync::CloudSettings;

constexpr const char* delete_data_path = "/rest/v1/rpc/delete_my_cloud_data";
constexpr const char* billing_path = "/functions/v1/billing";

class CloudDeletionTest : public CloudSyncFixture {};

TEST_F(CloudDeletionTest, DeletingTheDataTurnsSyncOffAndForgetsTheSyncState) {
  synced_once();
  const auto note = meetings / "planning.md";
  const std::string note_text = test_support::read_text(note);

  const auto deleted = cloud_account::delete_data(services());
  ASSERT_EQ(outcome_of(deleted), "ok");
  EXPECT_EQ(*deleted, 1u);
  ASSERT_EQ(stub.requests_to(delete_data_path).size(), 1u);
  EXPECT_EQ(stub.requests_to(delete_data_path)[0].header("Authorization"), "Bearer at-stored");
  EXPECT_FALSE(settings().enabled);
  EXPECT_FALSE(std::filesystem::exists(sync_state_path()));
  const auto state = status();
  EXPECT_EQ(state.phase, "signed_in");
  EXPECT_EQ(state.in_cloud, std::nullopt) << "no report and no sync state";
  EXPECT_EQ(state.last_synced_at, std::nullopt);
  EXPECT_EQ(test_support::read_text(note), note_text);

  // With sync already off the service is still asked.
  const auto again = cloud_account::delete_data(services());
  ASSERT_EQ(outcome_of(again), "ok");
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(stub.requests_to(delete_data_path).size(), 2u);
}

TEST_F(CloudDeletionTest, AFailedDataDeletionLeavesSyncOffAndTheBookkeepingAsItWas) {
  struct Case {
    const char* name;
    std::optional<CloudAnswer> answer;  // none: the service cannot be reached
    const char* outcome;
  };
  const Case cases[] = {
      {"unreachable", std::nullopt, "network.offline"},
      {"server error", CloudAnswer::json({{"message", "down"}}, 500), "cloud.delete_failed: status 500"},
      {"refused session", CloudAnswer::json({{"message", "JWT expired"}}, 401), "cloud.delete_failed: unauthorized"},
      {"unreadable answer", CloudAnswer::json(nlohmann::json::array()),
       "cloud.delete_failed: unreadable delete answer"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(desktop_accounts::cloud_account::cloud_folder());
    synced_once();
    const std::string kept = test_support::read_text(sync_state_path());
    const auto before = status();
    const auto away = answer_or_unreachable(delete_data_path, c.answer);

    const auto deleted = cloud_account::delete_data(services());
    EXPECT_EQ(outcome_of(deleted).substr(0, std::string_view(c.outcome).size()), c.outcome) << c.name;
    EXPECT_FALSE(settings().enabled) << c.name << ": sync stays off";
    EXPECT_EQ(test_support::read_text(sync_state_path()), kept) << c.name;
    const auto after = status();
    EXPECT_EQ(after.phase, "signed_in") << c.name;
    EXPECT_EQ(after.in_cloud, before.in_cloud) << c.name;
    EXPECT_EQ(after.last_synced_at, before.last_synced_at) << c.name;
  }
}

TEST_F(CloudDeletionTest, ADataDeletionAnsweredAfterSomeoneElseSignedInLeavesTheirBookkeeping) {
  synced_once();
  const cloud::cloud_auth::Session other{"at-other", "rt-other", test_now + 3600,
                                         CloudUser{"u-2", "bo@example.com", "email"}};
  CloudAnswer late = CloudAnswer::json({{"meetings_deleted", 4}});
  late.delay = std::chrono::milliseconds(300);
  stub.answer(delete_data_path, late);
  // The other user's sign-in lands while the service works on the deletion.
  std::jthread switcher([&] {
    while (stub.requests_to(delete_data_path).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    account.with([&](CloudAccountState& state) {
      ASSERT_TRUE(desktop_accounts::cloud_account::store_session(other));
      state.replace_phase(desktop_accounts::cloud_account::phase::SignedIn{other});
      state.last_report = cloud_sync::SyncSummary{.applied = 1, .pending = 3, .synced = 1};
    });
  });
  const auto deleted = cloud_account::delete_data(services());
  switcher.join();
  ASSERT_EQ(outcome_of(deleted), "ok");
  EXPECT_EQ(*deleted, 4u);
  EXPECT_TRUE(std::filesystem::exists(sync_state_path())) << "no local file is deleted";
  const auto state = status();
  EXPECT_EQ(state.email, "bo@example.com");
  EXPECT_EQ(state.pending, 3u) << "the new user's progress stays";
}

TEST_F(CloudDeletionTest, ASettingsFileThatCannotBeSavedStopsTheDataDeletion) {
  sign_in();
  std::filesystem::create_directories(
      cloud::cloud_sync::settings_path(desktop_accounts::cloud_account::cloud_folder()));
  const auto deleted = cloud_account::delete_data(services());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, "cloud.delete_failed");
  EXPECT_TRUE(stub.requests_to(delete_data_path).empty()) << "the service is not asked while sync may be on";
}

TEST_F(CloudDeletionTest, DeletingTheAccountSignsOutAndKeepsTheOtherChoices) {
  synced_once();
  save({.enabled = true,
        .standalone_notes = true,
        .excluded_spaces = {"s-1"},
        .ai_notes = true,
        .ai_notes_consent = 2,
        .ai_notes_offered = true});
  const std::string note_text = test_support::read_text(meetings / "planning.md");
  stub.answer(billing_path, CloudAnswer::json({{"account_deleted", true}, {"stripe", "deleted"}}));
  const auto before = generation();

  const auto deleted = cloud_account::delete_account(services());
  ASSERT_EQ(outcome_of(deleted), "ok");
  EXPECT_TRUE(*deleted);
  ASSERT_EQ(stub.requests_to(billing_path).size(), 1u);
  EXPECT_EQ(stub.requests_to(billing_path)[0].json()["action"], "delete_account");
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(status().phase, "signed_out");
  EXPECT_FALSE(stored()) << "the keyring item is gone";
  EXPECT_FALSE(std::filesystem::exists(sync_state_path()));
  EXPECT_EQ(settings(), (CloudSettings{.enabled = false,
                                       .standalone_notes = true,
                                       .excluded_spaces = {"s-1"},
                                       .ai_notes = false,
                                       .ai_notes_consent = 2,
                                       .ai_notes_offered = true}));
  EXPECT_EQ(test_support::read_text(meetings / "planning.md"), note_text);
  EXPECT_GE(changes, 1);
}

TEST_F(CloudDeletionTest, AFailedAccountDeletionKeepsTheUserSignedInUnlessTheSessionWasRefused) {
  struct Case {
    const char* name;
    std::optional<CloudAnswer> answer;  // none: the service cannot be reached
    const char* outcome;
    bool signed_in_after;
  };
  const Case cases[] = {
      {"unreachable", std::nullopt, "network.offline", true},
      {"refused session", CloudAnswer::json({{"message", "JWT expired"}}, 401), "cloud.session_expired", false},
      {"server error", CloudAnswer::json({{"message", "down"}}, 500), "cloud.account_delete_failed: billing status 500",
       true},
      {"not deleted", CloudAnswer::json({{"account_deleted", false}, {"stripe", "none"}}),
       "cloud.account_delete_failed: account was not deleted", true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(desktop_accounts::cloud_account::cloud_folder());
    synced_once();
    const std::string kept = test_support::read_text(sync_state_path());
    const auto away = answer_or_unreachable(billing_path, c.answer);

    const auto deleted = cloud_account::delete_account(services());
    EXPECT_EQ(outcome_of(deleted).substr(0, std::string_view(c.outcome).size()), c.outcome) << c.name;
    EXPECT_EQ(status().phase, c.signed_in_after ? "signed_in" : "signed_out") << c.name;
    EXPECT_EQ(stored().has_value(), c.signed_in_after) << c.name;
    if (c.signed_in_after) {
      EXPECT_TRUE(settings().enabled) << c.name << ": nothing local changes";
      EXPECT_EQ(test_support::read_text(sync_state_path()), kept) << c.name;
    }
  }
}

TEST_F(CloudDeletionTest, ForgettingTheAccountNeedsTheSameSession) {
  sign_in();
  const auto now = generation();
  EXPECT_FALSE(account.with([&](CloudAccountState& state) {
    return cloud_account::forget_account_locally(state, now - 1);
  }));
  EXPECT_TRUE(stored()) << "an older generation forgets nothing";
  EXPECT_TRUE(account.with([&](CloudAccountState& state) {
    return cloud_account::forget_account_locally(state, now);
  }));
  EXPECT_FALSE(stored());
  EXPECT_EQ(generation(), now + 1);
}

TEST_F(CloudDeletionTest, TheSyncRowsReadTheirArgumentsAndAnswerInTheirShapes) {
  namespace dd = desktop_dispatch;
  dd::Rows rows;
  dd::Managed managed;
  cloud_account::bind_cloud_sync_rows(rows, services());
  std::string names;
  for (const auto& entry : dd::command_table())
    names += (names.empty() ? "\"" : ",\"") + std::string(entry.name) + "\"";
  const dd::Grants grants = *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":[)" + names + "]}}");
  desktop_test_support::FakeInvoke invoke(rows, grants, managed);
  synced_once();
  const std::string note = (meetings / "planning.md").string();

  EXPECT_FALSE(invoke.answer("cmd_cloud_set_enabled", nlohmann::json::object()).ok);
  EXPECT_FALSE(invoke.answer("cmd_cloud_set_ai_notes", nlohmann::json{{"enabled", true}, {"consent", "2"}}).ok);
  const dd::Answer enabled =
      invoke.answer("cmd_cloud_set_enabled", nlohmann::json{{"enabled", true}, {"includeStandaloneNotes", true}});
  ASSERT_TRUE(enabled.ok) << enabled.json;
  EXPECT_TRUE(enabled.json.starts_with(R"({"available":true,"phase":"signed_in",)")) << enabled.json;
  passes.clear();
  EXPECT_TRUE(settings().standalone_notes);
  const dd::Answer states = invoke.answer("cmd_cloud_meeting_states", nlohmann::json{{"paths", {note}}});
  ASSERT_TRUE(states.ok) << states.json;
  EXPECT_EQ(nlohmann::json::parse(states.json), (nlohmann::json{{note, {{"state", "synced"}, {"web_url", nullptr}}}}));

  const dd::Answer data = invoke.answer("cmd_cloud_delete_data", nlohmann::json::object());
  ASSERT_TRUE(data.ok) << data.json;
  EXPECT_EQ(data.json, "1");
  stub.answer(billing_path, CloudAnswer::json({{"account_deleted", true}, {"stripe", "none"}}));
  const dd::Answer gone = invoke.answer("cmd_cloud_delete_account", nlohmann::json::object());
  ASSERT_TRUE(gone.ok) << gone.json;
  EXPECT_EQ(gone.json, R"({"account_deleted":true})");
  const dd::Answer refused = invoke.answer("cmd_cloud_delete_data", nlohmann::json::object());
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(nlohmann::json::parse(refused.json)["code"], "cloud.session_expired");
}

TEST_F(CloudDeletionTest, NoSessionValueReachesALogLineOrAnError) {
  SaidAloud said;
  synced_once();
  stub.answer(delete_data_path, CloudAnswer::json({{"message", "down"}}, 500));
  said.note(cloud_account::delete_data(services()));
  stub.answer(billing_path, CloudAnswer::json({{"message", "down"}}, 500));
  said.note(cloud_account::delete_account(services()));
  stub.answer(billing_path, CloudAnswer::json({{"message", "JWT expired"}}, 401));
  said.note(cloud_account::delete_account(services()));
  said.expect_no_session_value("cloud.delete_account");
}

}  // namespace
}  // namespace orvane::desktop_sharing::cloud_test
