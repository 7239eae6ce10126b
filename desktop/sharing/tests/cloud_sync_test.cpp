// Sync as the desktop runs it, against the hosted service's stand-in: a pass and what
// it records, passes with nothing to do, one pass at a time, a session that changes
// under a running pass, failures as the user sees them, the background loop, and the
// pages' settings commands.
#include "orvane/desktop_sharing/cloud_sync.hpp"

#include <gtest/gtest.h>

#include "cloud_sync_fixture.hpp"

namespace orvane::desktop_sharing::cloud_test {
namespace {

using cloud::cloud_sync::CloudSettings;
using cloud::cloud_sync::EntryStatus;

class CloudSyncTest : public CloudSyncFixture {};

TEST_F(CloudSyncTest, APassPushesTheMeetingsAndRecordsItsReport) {
  sign_in();
  enable();
  meeting("planning.md");
  meeting("review.md", "Review");

  ASSERT_EQ(outcome_of(cloud_account::run_sync_pass(services())), "ok");
  EXPECT_EQ(stub.stored().size(), 2u);
  ASSERT_FALSE(stub.requests_to(push_path).empty());
  EXPECT_EQ(stub.requests_to(push_path)[0].header("Authorization"), "Bearer at-stored");

  const auto state = status();
  EXPECT_EQ(state.in_cloud, 2u);
  EXPECT_EQ(state.pending, 0u);
  EXPECT_EQ(state.rejected, std::nullopt);
  EXPECT_FALSE(state.syncing);
  EXPECT_EQ(state.sync_error, std::nullopt);
  EXPECT_EQ(state.indicator.kind, cloud_sync::cloud_status::Indicator::UpToDate);
  ASSERT_TRUE(state.last_synced_at);

  const auto saved = sync_state();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->user_id, "u-1");
  EXPECT_EQ(saved->entries.size(), 2u);
  for (const auto& [id, entry] : saved->entries) EXPECT_EQ(entry.status.kind, EntryStatus::Synced) << id;
  // Sharing derives client ids from the very device id the pass used.
  EXPECT_EQ(cloud_account::sharing_device_id(account, generation(), "u-1").value(), saved->device_id);
  EXPECT_FALSE(cloud_account::sharing_device_id(account, generation() + 1, "u-1"));
  EXPECT_GE(changes, 3) << "started, counted, finished";
}

TEST_F(CloudSyncTest, APassWithNothingToDoSucceedsWithoutAsking) {
  struct Case {
    const char* name;
    bool signed_in;
    bool enabled;
    bool endpoint;
    const char* outcome;
  };
  for (const Case c : {Case{"sync off", true, false, true, "ok"}, Case{"signed out", false, true, true, "ok"},
                       Case{"no service", true, true, false, "cloud.unavailable: "}}) {
    std::filesystem::remove_all(desktop_accounts::cloud_account::cloud_folder());
    (void)keys::clear_item(desktop_accounts::cloud_account::session_service,
                           desktop_accounts::cloud_account::session_account);
    if (c.signed_in) sign_in();
    (void)status(true);
    if (c.enabled) enable();
    meeting("planning.md");
    stub.clear_requests();
    std::optional<test_support::ScopedEnv> no_url;
    if (!c.endpoint) no_url.emplace("PELLUM_CLOUD_URL", std::nullopt);

    EXPECT_EQ(outcome_of(cloud_account::run_sync_pass(services())), c.outcome) << c.name;
    // The command answers the state as it is, or the pass's own refusal.
    EXPECT_EQ(outcome_of(cloud_account::sync_now(services())), c.outcome) << c.name;
    EXPECT_TRUE(stub.requests().empty()) << c.name;
    EXPECT_FALSE(sync_state()) << c.name;
  }
}

TEST_F(CloudSyncTest, OnlyOnePassRunsAtATime) {
  sign_in();
  enable();
  meeting("planning.md");
  std::string second;
  std::string now;
  // While the first pass waits for the service's answer, two more are asked for.
  stub.rewrite_push_answer([&](nlohmann::json&) {
    second = outcome_of(cloud_account::run_sync_pass(services()));
    now = outcome_of(cloud_account::sync_now(services()));
  });
  ASSERT_EQ(outcome_of(cloud_account::run_sync_pass(services())), "ok");
  EXPECT_EQ(second, "cloud.busy: ");
  EXPECT_EQ(now, "cloud.busy: ");
  EXPECT_EQ(stub.requests_to(push_path).size(), 1u);
  EXPECT_EQ(status().sync_error, std::nullopt) << "the refused passes record nothing";
}

// The service answers the push after the account changed here: the pass's outcome is
// dropped, and its checkpoints no longer write the sync state.
TEST_F(CloudSyncTest, ASessionChangedDuringAPassRecordsNothing) {
  const cloud::cloud_auth::Session other{"at-other", "rt-other", test_now + 3600,
                                         CloudUser{"u-2", "bo@example.com", "email"}};
  struct Case {
    const char* name;
    std::optional<cloud::cloud_auth::Session> next;  // none: signed out
  };
  for (const Case& c : {Case{"sign-out", std::nullopt}, Case{"someone else signs in", other}}) {
    std::filesystem::remove_all(desktop_accounts::cloud_account::cloud_folder());
    stub.rewrite_push_answer({});
    sign_in();
    enable();
    meeting("planning.md");
    stub.rewrite_push_answer([&](nlohmann::json&) {
      account.with([&](desktop_accounts::cloud_account::CloudAccountState& state) {
        desktop_accounts::cloud_account::forget_stored_session();
        if (c.next) {
          ASSERT_TRUE(desktop_accounts::cloud_account::store_session(*c.next));
          state.replace_phase(desktop_accounts::cloud_account::phase::SignedIn{*c.next});
        } else {
          state.replace_phase(desktop_accounts::cloud_account::phase::SignedOut{});
        }
      });
    });

    const auto outcome = cloud_account::run_sync_pass(services());
    EXPECT_EQ(outcome_of(outcome), "cloud.session_expired: session replaced") << c.name;
    const auto state = status();
    EXPECT_EQ(state.sync_error, std::nullopt) << c.name;
    EXPECT_EQ(state.pending, std::nullopt) << c.name << ": no report";
    EXPECT_FALSE(state.syncing) << c.name;
    EXPECT_NE(state.indicator.kind, cloud_sync::cloud_status::Indicator::Error) << c.name;
    // The device state was saved before the push; nothing the push answered after it.
    const auto saved = sync_state();
    ASSERT_TRUE(saved) << c.name;
    EXPECT_EQ(saved->user_id, "u-1") << c.name;
    EXPECT_TRUE(saved->entries.empty()) << c.name;
    EXPECT_FALSE(saved->last_synced_at) << c.name;
  }
}

TEST_F(CloudSyncTest, AFailedPassIsRecordedAsTheUserSeesIt) {
  struct Case {
    const char* name;
    std::optional<CloudAnswer> remote;  // none: the service cannot be reached
    const char* outcome;
    cloud_sync::cloud_status::Indicator::Kind indicator;
    bool signed_in_after;
  };
  using Kind = cloud_sync::cloud_status::Indicator::Kind;
  const Case cases[] = {
      {"unreachable", std::nullopt, "network.offline", Kind::Offline, true},
      {"server error", CloudAnswer::json({{"message", "down"}}, 500), "cloud.sync_failed: status 500", Kind::Error,
       true},
      {"refused session", CloudAnswer::json({{"message", "JWT expired"}}, 401), "cloud.session_expired: unauthorized",
       Kind::SignedOut, false},
      {"unreadable answer", CloudAnswer::json({{"not", "a list"}}), "cloud.sync_failed: unreadable state answer",
       Kind::Error, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(desktop_accounts::cloud_account::cloud_folder());
    sign_in();
    enable();
    meeting("planning.md");
    const auto away = answer_or_unreachable(remote_path, c.remote);

    const auto outcome = cloud_account::run_sync_pass(services());
    EXPECT_EQ(outcome_of(outcome).substr(0, std::string_view(c.outcome).size()), c.outcome) << c.name;
    const auto state = status();
    EXPECT_EQ(state.indicator.kind, c.indicator) << c.name;
    EXPECT_EQ(state.phase, c.signed_in_after ? "signed_in" : "signed_out") << c.name;
    EXPECT_EQ(stored().has_value(), c.signed_in_after) << c.name << ": the keyring item";
    if (c.signed_in_after) {
      ASSERT_TRUE(state.sync_error) << c.name;
      EXPECT_EQ(state.sync_error->code, outcome.error().code) << c.name;
    }
    EXPECT_FALSE(state.syncing) << c.name;
  }
}

// The sync state here is a folder: it cannot be read, so it is not written over, and
// the device has no id sharing could rely on.
TEST_F(CloudSyncTest, ADeviceStateThatCannotBeSavedEndsThePassBeforeAnyRequest) {
  sign_in();
  enable();
  meeting("planning.md");
  std::filesystem::create_directories(sync_state_path());
  const auto outcome = cloud_account::run_sync_pass(services());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "cloud.share_failed");
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_FALSE(cloud_account::sharing_device_id(account, generation(), "u-1"));
  const auto state = status();
  ASSERT_TRUE(state.sync_error);
  EXPECT_EQ(state.sync_error->code, "cloud.share_failed");
  EXPECT_EQ(state.indicator.code, "cloud.share_failed");
  EXPECT_TRUE(std::filesystem::is_directory(sync_state_path()));
}

TEST_F(CloudSyncTest, TheBackgroundLoopSyncsWhileSignedInWithSyncOn) {
  // Signed in in the keyring only: the loop reads it itself.
  store(desktop_accounts::cloud_test::stored_session);
  enable();
  meeting("planning.md");
  std::vector<std::chrono::seconds> waits;
  const auto sleep = [&](std::chrono::seconds wait) {
    waits.push_back(wait);
    if (waits.size() == 2) meeting("review.md", "Review");
    return waits.size() < 3;
  };
  cloud_account::sync_thread(services(), sleep);
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(30), std::chrono::seconds(300),
                                                      std::chrono::seconds(300)}));
  EXPECT_EQ(stub.requests_to(remote_path).size(), 2u) << "one pass each cycle";
  EXPECT_EQ(stub.stored().size(), 2u) << "the note written between the cycles went in the second";
  EXPECT_EQ(status().in_cloud, 2u);

  // Sync off: the loop signs in from the keyring but makes no pass.
  auto off = settings();
  off.enabled = false;
  save(off);
  stub.clear_requests();
  int cycles = 0;
  cloud_account::sync_thread(services(), [&](std::chrono::seconds) { return ++cycles < 3; });
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(CloudSyncTest, TheLoopStartsOnlyWithAService) {
  const test_support::ScopedEnv no_url("PELLUM_CLOUD_URL", std::nullopt);
  EXPECT_FALSE(cloud_account::start_cloud_sync_thread(services()));
}

TEST_F(CloudSyncTest, TurningSyncOnOrOff) {
  struct Case {
    const char* name;
    bool signed_in;
    bool enabled;
    std::optional<bool> standalone;
    const char* outcome;
    bool stored_standalone;  // with `true` stored before
  };
  const Case cases[] = {
      {"on while signed out", false, true, std::nullopt, "cloud.session_expired: not signed in", true},
      {"off while signed out", false, false, std::nullopt, "ok", true},
      {"on, standalone kept", true, true, std::nullopt, "ok", true},
      {"on, standalone off", true, true, false, "ok", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(desktop_accounts::cloud_account::cloud_folder());
    (void)keys::clear_item(desktop_accounts::cloud_account::session_service,
                           desktop_accounts::cloud_account::session_account);
    if (c.signed_in) sign_in();
    (void)status(true);
    save({.enabled = !c.enabled, .standalone_notes = true, .excluded_spaces = {"s-1"}});
    passes.clear();
    stub.clear_requests();
    meeting("planning.md");

    const auto outcome = cloud_account::set_enabled(services(), c.enabled, c.standalone);
    ASSERT_EQ(outcome_of(outcome), c.outcome) << c.name;
    const CloudSettings now = settings();
    EXPECT_EQ(now.enabled, outcome ? c.enabled : !c.enabled) << c.name;
    EXPECT_EQ(now.standalone_notes, c.stored_standalone) << c.name;
    EXPECT_EQ(now.excluded_spaces, std::vector<std::string>{"s-1"}) << c.name;
    if (!outcome) continue;
    EXPECT_EQ(outcome->enabled, c.enabled && c.signed_in) << c.name;
    // Turning sync on starts one pass of its own.
    EXPECT_EQ(passes.size(), c.enabled ? 1u : 0u) << c.name;
    passes.clear();
    EXPECT_EQ(stub.requests_to(push_path).size(), c.enabled ? 1u : 0u) << c.name;
  }
}

// The settings file here is a folder: it cannot be read, so it is not written over.
TEST_F(CloudSyncTest, ASettingsFileThatCannotBeSavedChangesNothing) {
  sign_in();
  std::filesystem::create_directories(
      cloud::cloud_sync::settings_path(desktop_accounts::cloud_account::cloud_folder()));
  for (const auto& outcome : {cloud_account::set_enabled(services(), true, true),
                              cloud_account::set_ai_notes(services(), true, 2),
                              cloud_account::ai_notes_offered(services())}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "cloud.sync_failed");
    EXPECT_FALSE(outcome.error().detail.empty());
  }
  EXPECT_TRUE(passes.empty()) << "no pass for a sync that did not turn on";
  EXPECT_TRUE(
      std::filesystem::is_directory(cloud::cloud_sync::settings_path(desktop_accounts::cloud_account::cloud_folder())));
}

TEST_F(CloudSyncTest, TheHostedNotesNeedTheCurrentConsentToTurnOn) {
  struct Case {
    const char* name;
    bool signed_in;
    bool enabled;
    std::optional<std::uint32_t> consent;
    const char* outcome;
    bool ai_notes;
    std::optional<std::uint32_t> stored_consent;  // with 1 stored before
  };
  const Case cases[] = {
      {"on with consent", true, true, 2, "ok", true, 2},
      {"on with an old consent", true, true, 1, "app.unknown: Pellum AI notes need the current consent", false, 1},
      {"on without consent", true, true, std::nullopt, "app.unknown: Pellum AI notes need the current consent", false,
       1},
      {"on while signed out", false, true, 2, "cloud.notes_signed_out: not signed in", false, 1},
      {"off without consent", true, false, std::nullopt, "ok", false, 1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(desktop_accounts::cloud_account::cloud_folder());
    (void)keys::clear_item(desktop_accounts::cloud_account::session_service,
                           desktop_accounts::cloud_account::session_account);
    if (c.signed_in) sign_in();
    (void)status(true);
    save({.standalone_notes = true, .ai_notes = true, .ai_notes_consent = 1});
    const std::string before =
        test_support::read_text(cloud::cloud_sync::settings_path(desktop_accounts::cloud_account::cloud_folder()));

    const auto outcome = cloud_account::set_ai_notes(services(), c.enabled, c.consent);
    ASSERT_EQ(outcome_of(outcome), c.outcome) << c.name;
    const CloudSettings now = settings();
    if (!outcome) {
      EXPECT_EQ(
          test_support::read_text(cloud::cloud_sync::settings_path(desktop_accounts::cloud_account::cloud_folder())),
          before)
          << c.name;
      continue;
    }
    EXPECT_EQ(now.ai_notes, c.ai_notes) << c.name;
    EXPECT_EQ(now.ai_notes_consent, c.stored_consent) << c.name;
    EXPECT_TRUE(now.ai_notes_offered) << c.name;
    EXPECT_TRUE(now.standalone_notes) << c.name;
    EXPECT_EQ(outcome->ai_notes.on, c.ai_notes) << c.name;
  }
}

TEST_F(CloudSyncTest, TheOfferIsShownOnce) {
  sign_in();
  ASSERT_TRUE(status().ai_notes.offer);
  const auto outcome = cloud_account::ai_notes_offered(services());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ai_notes.offer);
  EXPECT_TRUE(settings().ai_notes_offered);
  EXPECT_EQ(changes, 1);
}

TEST_F(CloudSyncTest, EachMeetingsCloudState) {
  const test_support::ScopedEnv web("PELLUM_CLOUD_WEB_URL", "https://app.example.com");
  sign_in();
  enable();
  const std::string first = meeting("planning.md").string();
  const std::string last = meeting("review.md", "Review").string();
  ASSERT_TRUE(cloud_account::run_sync_pass(services()));
  // The second meeting is the 501st path: only the first 500 are answered.
  std::vector<std::string> paths{first};
  for (int i = 0; i < 499; ++i) paths.push_back((meetings / ("missing-" + std::to_string(i) + ".md")).string());
  paths.push_back(last);

  const auto answer = cloud_account::meeting_states(services(), paths);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->contains(first)) << answer->dump();
  EXPECT_FALSE(answer->contains(last));
  EXPECT_EQ((*answer)[first]["state"], "synced");
  ASSERT_TRUE((*answer)[first]["web_url"].is_string());
  EXPECT_TRUE((*answer)[first]["web_url"].get<std::string>().starts_with("https://app.example.com/#/meeting/"));

  // The sync state of another user counts for nothing.
  auto saved = *sync_state();
  saved.user_id = "u-2";
  ASSERT_TRUE(cloud::cloud_sync::save_state(desktop_accounts::cloud_account::cloud_folder(), saved));
  const auto other = cloud_account::meeting_states(services(), {first});
  ASSERT_TRUE(other);
  EXPECT_NE((*other)[first]["state"], "synced") << other->dump();
  EXPECT_TRUE((*other)[first]["web_url"].is_null());

  // Sync off, nobody signed in, or no service: nothing at all.
  const auto none = [&] {
    const auto got = cloud_account::meeting_states(services(), {first});
    return got && *got == nlohmann::json::object();
  };
  {
    const test_support::ScopedEnv no_url("PELLUM_CLOUD_URL", std::nullopt);
    EXPECT_TRUE(none()) << "no service";
  }
  auto off = settings();
  off.enabled = false;
  save(off);
  EXPECT_TRUE(none()) << "sync off";
  enable();
  (void)desktop_accounts::cloud_account::sign_out(services());
  EXPECT_TRUE(none()) << "signed out";
}

TEST_F(CloudSyncTest, NoSessionValueReachesALogLineOrAnError) {
  SaidAloud said;
  sign_in();
  enable();
  meeting("planning.md");
  for (const CloudAnswer& answer :
       {CloudAnswer::json({{"message", "down"}}, 500), CloudAnswer::json({{"code", "P0001"}, {"message", "bad"}}, 400),
        CloudAnswer(200, "not json"), CloudAnswer::json({{"message", "JWT expired"}}, 401)}) {
    stub.answer(remote_path, answer);
    said.note(cloud_account::run_sync_pass(services()));
  }
  said.expect_no_session_value("cloud.sync");
}

}  // namespace
}  // namespace orvane::desktop_sharing::cloud_test
