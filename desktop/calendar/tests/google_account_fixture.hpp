// The calendar record's and the change look's tests run against the Google stand-in
// with one connected account "a": its tokens in a fake keyring under a client of the
// test's own, the settings file naming it (read through `settings_`, a snapshot over it),
// and the calendar "work" in its calendar list.
// Each test starts in a settings generation of its own with an empty Google state.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "google_stub.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::test {

using GoogleRequest = desktop_test_support::GoogleStub::Request;
using GoogleAnswer = desktop_test_support::GoogleStub::Answer;

// A change check asks for the item ids alone.
inline bool change_check(const GoogleRequest& request) {
  const auto fields = request.query.find("fields");
  return fields != request.query.end() && fields->second.find("items(id)") != std::string::npos;
}

class GoogleAccountFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view account = "a";
  static constexpr std::string_view access = "token-a";

  void SetUp() override {
    write_settings(R"(sources = ["google"])");
    const auto far = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                         .count();
    ASSERT_TRUE(google_calendar::save_tokens(*settings_, account, {std::string(access), "refresh-a", far, client_}));
    stub_.set_calendars(std::string(access), json::Json::parse(R"([{"id":"work","summary":"Work"}])"));
    stub_.set_events("work", json::Json::array());
    google_calendar::bump_settings_generation();
    google_calendar::lock_feed_state().state = google_calendar::GoogleCalendarState{};
  }

  // The `[calendar]` section's own lines (it is enabled), then the account.
  void write_settings(std::string_view lines) {
    test_support::write_text(config_, fmt::format("[calendar]\nenabled = true\n{}\n\n[[calendar.google_accounts]]\n"
                                                  "id = \"{}\"\nemail = \"a@example.com\"\n",
                                                  lines, account));
  }

  static std::string next_client() {
    static std::atomic<int> n{0};
    return fmt::format("123456789012-fixture{}.apps.googleusercontent.com", ++n);
  }

  test_support::TempDir dir_;
  std::filesystem::path config_ = dir_ / "config.toml";
  std::shared_ptr<const desktop_state::Settings> settings_ = std::make_shared<const desktop_state::Settings>(config_);
  // The same file: the system calendar's read below the desktop (and its helper) finds
  // the settings by this path.
  test_support::ScopedEnv config_env_{"ORVANE_CONFIG_PATH", config_.string()};
  test_support::ScopedEnv data_env_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  std::string client_ = next_client();
  test_support::ScopedEnv id_env_{"PELLUM_GOOGLE_CLIENT_ID", client_};
  test_support::ScopedEnv secret_env_{"PELLUM_GOOGLE_CLIENT_SECRET", "GOCSPX-test"};
  platform::secret_service::FakeSecretStore keyring_;
  keys::ScopedSecretStore scoped_{keyring_};
  desktop_test_support::GoogleStub stub_;
};

}  // namespace orvane::desktop_calendar::test
