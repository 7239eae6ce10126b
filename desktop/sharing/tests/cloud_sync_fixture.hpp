// What the sync and deletion tests add to the cloud account's fixture: a settings file
// naming a meetings folder of the test's own, meeting notes in it, a signed-in account
// with sync on, and the one-shot pass threads kept so they are joined.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cloud_fixture.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"
#include "orvane/test_support/captured_log.hpp"

namespace orvane::desktop_sharing::cloud_test {

// The sign-in fixture and its canned answers are the accounts tests'; these tests build on them.
using namespace desktop_accounts::cloud_test;

inline constexpr const char* push_path = "/rest/v1/rpc/sync_push";
inline constexpr const char* remote_path = "/rest/v1/rpc/sync_state";
// Nothing listens there: every request fails to connect.
inline constexpr const char* unreachable_url = "http://127.0.0.1:9";

class CloudSyncFixture : public desktop_accounts::cloud_test::CloudFixture {
 protected:
  test_support::TempDir dir;
  std::filesystem::path meetings = dir.path() / "meetings";
  test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", (dir.path() / "config.toml").string()};
  std::vector<std::jthread> passes;

  CloudSyncFixture() {
    std::filesystem::create_directories(meetings);
    test_support::write_text(dir.path() / "config.toml", "output_dir = \"" + meetings.string() + "\"\n");
  }
  ~CloudSyncFixture() override { passes.clear(); }

  desktop_accounts::cloud_account::CloudServices services() {
    auto s = desktop_accounts::cloud_test::CloudFixture::services();
    s.start_pass = [this](std::function<void()> work) { passes.emplace_back(std::move(work)); };
    return s;
  }

  std::filesystem::path meeting(const std::string& name, const std::string& title = "Planning") {
    const auto path = meetings / name;
    test_support::write_text(path, "---\ntitle: \"" + title +
                                       "\"\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\n## Summary\n\nS.\n");
    return path;
  }

  void sign_in(const cloud::cloud_auth::Session& session = desktop_accounts::cloud_test::stored_session) {
    store(session);
    ASSERT_EQ(status(true).phase, "signed_in");
  }
  cloud::cloud_sync::CloudSettings settings() {
    return cloud::cloud_sync::load_settings(desktop_accounts::cloud_account::cloud_folder());
  }
  void save(const cloud::cloud_sync::CloudSettings& settings) {
    ASSERT_TRUE(cloud::cloud_sync::save_settings(desktop_accounts::cloud_account::cloud_folder(), settings));
  }
  void enable() {
    auto s = settings();
    s.enabled = true;
    save(s);
  }
  std::optional<cloud::cloud_sync::SyncState> sync_state() {
    return cloud::cloud_sync::load_state(desktop_accounts::cloud_account::cloud_folder());
  }
  std::filesystem::path sync_state_path() {
    return desktop_accounts::cloud_account::cloud_folder() / cloud::cloud_sync::sync_state_file;
  }
  // The next answer at `path`; none: no service can be reached while the scope lasts.
  std::optional<test_support::ScopedEnv> answer_or_unreachable(const char* path,
                                                               const std::optional<CloudAnswer>& answer) {
    if (!answer) return std::optional<test_support::ScopedEnv>(std::in_place, "PELLUM_CLOUD_URL", unreachable_url);
    stub.answer(path, *answer);
    return std::nullopt;
  }
  // Signed in, sync on, one meeting synced.
  void synced_once() {
    sign_in();
    enable();
    meeting("planning.md");
    ASSERT_TRUE(cloud_account::run_sync_pass(services()));
    ASSERT_EQ(status().in_cloud, 1u);
  }
};

// "code: detail" of a failure, "ok" for a success.
template <class T>
std::string outcome_of(const std::expected<T, UserError>& outcome) {
  return outcome ? "ok" : outcome.error().code + ": " + outcome.error().detail;
}

// What a test's failures said, and every line logged meanwhile: neither session value
// may be in any of it.
class SaidAloud {
 public:
  template <class T>
  void note(const std::expected<T, UserError>& outcome) {
    ASSERT_FALSE(outcome);
    details_.push_back(outcome.error().detail + " " + outcome.error().message);
  }
  void expect_no_session_value(std::string_view step) const {
    const std::string logged = test_support::read_text(base::logging::log_path()) + diagnostics_.text();
    ASSERT_NE(logged.find(step), std::string::npos) << "the failures were logged";
    for (const std::string secret : {"at-stored", "rt-stored"}) {
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
      for (const std::string& detail : details_) EXPECT_EQ(detail.find(secret), std::string::npos) << secret;
    }
  }

 private:
  test_support::CapturedWarnings diagnostics_;
  std::vector<std::string> details_;
};

}  // namespace orvane::desktop_sharing::cloud_test
