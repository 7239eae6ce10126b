// The Google refresh against the Google stand-in: what one refresh commits (calendars,
// events in start order, the saved feed's 48 hours), when it asks Google nothing, which
// calendars' events it reads, what a failure keeps and which failures retry, a settings
// change while it reads, and two callers sharing one refresh.
#include "orvane/desktop_calendar/google_refresh.hpp"

#include <gtest/gtest.h>

#include <future>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/google_calendar_feed.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_access.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "google_stub.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace refresh_tests {

namespace fs = std::filesystem;
namespace tf = base::timefmt;
using desktop_test_support::GoogleStub;
using json::Json;
using namespace std::chrono_literals;

std::string refresh_client_id() {
  static std::atomic<int> n{0};
  return fmt::format("123456789012-refresh{}.apps.googleusercontent.com", ++n);
}

std::string utc(TimePoint at) { return tf::format_rfc3339_z(tf::to_utc(at)); }

std::vector<std::string> ids(const std::vector<calendar::CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

TEST(CalendarColor, SevenBytesOfHashAndHexDigits) {
  const struct {
    const char* entry;
    std::optional<std::string> color;
  } cases[] = {
      {R"({"backgroundColor":"#A1b2C3"})", "#A1b2C3"},
      {R"({"backgroundColor":"#abc"})", std::nullopt},
      {R"({"backgroundColor":"#12345g"})", std::nullopt},
      {R"({"backgroundColor":"#1234567"})", std::nullopt},
      {R"({"backgroundColor":"1234567"})", std::nullopt},
      {R"({"backgroundColor":7})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar_color(Json::parse(c.entry)), c.color) << c.entry;
}

TEST(QuickRetry, TwoFiveAndFifteenSecondsThenTheLoopsTurn) {
  const std::string keyring(main::google_keyring_problem);
  const struct {
    std::uint32_t failures;
    std::string error;
    bool backoff;
    std::optional<std::chrono::seconds> delay;
  } cases[] = {
      {1, "down", false, 2s}, {2, "down", false, 5s},  {3, "down", false, 15s}, {4, "down", false, {}},
      {0, "down", false, {}}, {1, keyring, false, {}}, {1, "down", true, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quick_retry_delay(c.failures, c.error, c.backoff), c.delay) << c.failures << " " << c.error;
}

// Two connected accounts with valid tokens, three calendars between them and their
// events, in a home of the test's own; the settings are read through a snapshot over
// its settings file, and the environment's settings path names another file.
class GoogleRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    write_settings([](config::CalendarConfig&) {});
    const std::int64_t hour_ahead = unix_now() + 3600;
    ASSERT_TRUE(save_tokens(*settings_, "a", {"tok-a", "refresh-a", hour_ahead, client_}));
    ASSERT_TRUE(save_tokens(*settings_, "b", {"tok-b", "refresh-b", hour_ahead, client_}));
    stub_.set_calendars("tok-a", Json::parse(R"([{"id":"a-work","summary":"Work","backgroundColor":"#A1b2C3"},
        {"id":"a-home","summary":"Home","summaryOverride":"Mine","backgroundColor":"#abc"},
        7, {"summary":"no id"}])"));
    stub_.set_calendars("tok-b", Json::parse(R"([{"id":"b-team"}])"));
    stub_.set_events("a-work", Json::array({event("in-3h", 3h)}));
    stub_.set_events("a-home", Json::array({event("in-1h", 1h)}));
    stub_.set_events("b-team", Json::array({event("in-50h", 50h), event("in-2h", 2h)}));
  }
  void TearDown() override {
    stub_.release();
    set_refresh_services(nullptr);
    reset();
  }

  static void reset() {
    lock_feed_state().state = GoogleCalendarState{};
    calendar::set_google_events({});
  }

  void write_settings(const std::function<void(config::CalendarConfig&)>& change) {
    config::Config config;
    config.calendar.set_sources({config::CalendarSource::Google});
    config.calendar.google_accounts = {{"a", "a@example.com"}, {"b", "b@example.com"}};
    change(config.calendar);
    ASSERT_TRUE(config.save_to(config_));
  }

  Json event(std::string id, std::chrono::hours ahead) const {
    return Json{{"id", id},
                {"summary", id},
                {"start", {{"dateTime", utc(now_ + ahead)}}},
                {"end", {{"dateTime", utc(now_ + ahead + 30min)}}}};
  }

  Outcome wait(const SharedRefresh& refresh) {
    if (refresh.outcome.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the refresh did not end";
      stub_.release();
    }
    return refresh.outcome.get();
  }
  Outcome refresh(bool force = true) { return wait(shared_refresh(settings_, force)); }

  std::size_t event_reads(std::string_view calendar) const {
    return stub_.count(fmt::format("/calendars/{}/events", calendar));
  }

  test_support::TempDir dir_;
  fs::path config_ = dir_ / "config.toml";
  std::shared_ptr<const desktop_state::Settings> settings_ = std::make_shared<const desktop_state::Settings>(config_);
  test_support::ScopedEnv config_env_{"ORVANE_CONFIG_PATH", (dir_ / "elsewhere.toml").string()};
  test_support::ScopedEnv data_env_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  std::string client_ = refresh_client_id();
  test_support::ScopedEnv id_env_{"PELLUM_GOOGLE_CLIENT_ID", client_};
  test_support::ScopedEnv secret_env_{"PELLUM_GOOGLE_CLIENT_SECRET", "GOCSPX-test"};
  platform::secret_service::FakeSecretStore keyring_;
  keys::ScopedSecretStore scoped_{keyring_};
  GoogleStub stub_;
  TimePoint now_ = tf::Clock::now();
};

TEST_F(GoogleRefreshTest, ARefreshCommitsCalendarsEventsInStartOrderAndTwoDaysToTheFeed) {
  EXPECT_EQ(refresh(), std::nullopt);

  const auto state = state_copy();
  const Json calendars = state.calendars;
  EXPECT_EQ(calendars, Json::parse(R"([
      {"id":"a::a-work","title":"Work","account":"a@example.com","color":"#A1b2C3"},
      {"id":"a::a-home","title":"Mine","account":"a@example.com","color":null},
      {"id":"b::b-team","title":"b-team","account":"b@example.com","color":null}])"));
  ASSERT_TRUE(state.last_updated);
  EXPECT_EQ(state.checked_at, state.last_updated);
  EXPECT_EQ(state.error, std::nullopt);
  EXPECT_EQ(state.failures, 0u);
  EXPECT_FALSE(state.stale);
  EXPECT_TRUE(state.succeeded_at && state.attempted_at);

  const auto now = tf::Clock::now();
  EXPECT_EQ(ids(calendar::google_snapshot(now, now)), (std::vector<std::string>{"in-1h", "in-2h", "in-3h", "in-50h"}));
  const auto feed = calendar::read_saved_feed(calendar_cache_path());
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->saved_at, *state.last_updated);
  EXPECT_EQ(feed->accounts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(feed->selected_calendar_ids, std::nullopt);
  EXPECT_EQ(ids(feed->events), (std::vector<std::string>{"in-1h", "in-2h", "in-3h"}));
  EXPECT_EQ(feed->calendars.size(), 3u);

  std::set<std::string> bearers;
  for (const auto& request : stub_.requests())
    if (request.path == GoogleStub::calendar_list_path) bearers.insert(request.authorization);
  EXPECT_EQ(bearers, (std::set<std::string>{"Bearer tok-a", "Bearer tok-b"}));
}

TEST_F(GoogleRefreshTest, AFreshSuccessAsksGoogleNothingUnlessForced) {
  ASSERT_EQ(refresh(), std::nullopt);
  stub_.clear_requests();
  EXPECT_EQ(refresh(false), std::nullopt);
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_EQ(refresh(true), std::nullopt);
  EXPECT_EQ(stub_.count(GoogleStub::calendar_list_path), 2u);
  EXPECT_EQ(event_reads("a-work"), 1u);
}

TEST_F(GoogleRefreshTest, TheGoogleSelectionDecidesWhoseEventsAreRead) {
  const struct {
    const char* what;
    std::vector<std::string> selection_sources;
    std::size_t team_reads;
  } cases[] = {
      {"a selection made for the other source", {"macos"}, 1},
      {"a selection made for Google", {"google"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_settings([&](config::CalendarConfig& calendar) {
      calendar.selected_calendar_ids = std::vector<std::string>{"a::a-work"};
      calendar.selection_sources = c.selection_sources;
    });
    stub_.clear_requests();
    ASSERT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(event_reads("a-work"), 1u);
    EXPECT_EQ(event_reads("b-team"), c.team_reads);
    EXPECT_EQ(state_copy().calendars.size(), 3u);
  }
  EXPECT_EQ(calendar::read_saved_feed(calendar_cache_path())->selected_calendar_ids,
            std::vector<std::string>{"a::a-work"});
}

TEST_F(GoogleRefreshTest, OneFailingCalendarFailsTheRefreshAndTheLastKnownStays) {
  ASSERT_EQ(refresh(), std::nullopt);
  const auto before = state_copy();
  stub_.intercept([](const GoogleStub::Request& r) -> std::optional<GoogleStub::Answer> {
    if (r.path.find("/b-team/") != std::string::npos) return GoogleStub::Answer{500, "{}"};
    return std::nullopt;
  });
  EXPECT_EQ(refresh(), status_text(500));
  EXPECT_EQ(refresh(), status_text(500));
  const auto after = state_copy();
  EXPECT_EQ(after.error, status_text(500));
  EXPECT_EQ(after.failures, 2u);
  EXPECT_EQ(after.calendars, before.calendars);
  EXPECT_EQ(after.last_updated, before.last_updated);
  EXPECT_EQ(after.checked_at, before.checked_at);
  EXPECT_EQ(after.succeeded_at, before.succeeded_at);
  const auto now = tf::Clock::now();
  EXPECT_EQ(calendar::google_snapshot(now, now).size(), 4u);

  // The failure stays the answer while it is fresh, and a success clears it.
  stub_.intercept(nullptr);
  EXPECT_EQ(refresh(), std::nullopt);
  EXPECT_EQ(state_copy().failures, 0u);
}

TEST_F(GoogleRefreshTest, AKeyringRefusalIsTheAnswerAndTheStatusAsksForAccess) {
  ASSERT_TRUE(delete_tokens("b"));
  EXPECT_EQ(refresh(), std::string(main::google_keyring_problem));
  const auto state = state_copy();
  EXPECT_EQ(state.failures, 1u);
  EXPECT_FALSE(refresh_pending(state));
  config::CalendarConfig settings = settings_->load().calendar;
  const Json google = source_statuses(settings, state, nullptr, false, false, {})[0];
  EXPECT_EQ(google["state"], "no_permission");
  EXPECT_EQ(google["connection"], "needs_keychain");
}

TEST_F(GoogleRefreshTest, AFirstFailureRetriesThroughTheProgramsRefresh) {
  auto retried = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  set_refresh_services([retried, once] {
    GoogleRefreshServices services;
    services.refresh_google_now = [retried, once] { std::call_once(*once, [&] { retried->set_value(); }); };
    return services;
  });
  stub_.intercept([](const GoogleStub::Request& r) -> std::optional<GoogleStub::Answer> {
    if (r.path == GoogleStub::calendar_list_path) return GoogleStub::Answer{503, "{}"};
    return std::nullopt;
  });
  EXPECT_EQ(refresh(), status_text(503));
  EXPECT_EQ(retried->get_future().wait_for(30s), std::future_status::ready);
}

TEST_F(GoogleRefreshTest, ADisconnectWhileTheReadWaitsRefusesTheCommit) {
  ASSERT_EQ(refresh(), std::nullopt);
  stub_.hold();
  const SharedRefresh running = shared_refresh(settings_, true);
  ASSERT_TRUE(stub_.wait_held(1));
  ASSERT_TRUE(disconnect_account(*settings_, "b"));
  stub_.release();
  EXPECT_EQ(wait(running), std::string(settings_changed_during_refresh));

  // As the disconnect left them: nothing known, nothing stored, no feed.
  const auto state = state_copy();
  EXPECT_TRUE(state.calendars.empty());
  EXPECT_EQ(state.last_updated, std::nullopt);
  const auto now = tf::Clock::now();
  EXPECT_TRUE(calendar::google_snapshot(now, now).empty());
  EXPECT_FALSE(fs::exists(calendar_cache_path()));
}

TEST_F(GoogleRefreshTest, CallersOfOneGenerationShareOneRefresh) {
  // The state a restored feed leaves: the calendars are shown as updating while a
  // refresh runs.
  {
    auto locked = lock_feed_state();
    locked.state.last_updated = "2026-03-02T10:00:00Z";
    locked.state.stale = true;
  }
  const config::CalendarConfig settings = settings_->load().calendar;
  stub_.hold();
  const SharedRefresh first = shared_refresh(settings_, false);
  const SharedRefresh second = shared_refresh(settings_, true);
  EXPECT_TRUE(first.started);
  EXPECT_FALSE(second.started);
  ASSERT_TRUE(stub_.wait_held(2));
  EXPECT_TRUE(refresh_pending(state_copy()));
  EXPECT_EQ(source_statuses(settings, state_copy(), nullptr, false, false, {})[0]["state"], "updating");
  stub_.release();
  EXPECT_EQ(wait(first), std::nullopt);
  EXPECT_EQ(wait(second), std::nullopt);
  EXPECT_EQ(stub_.count(GoogleStub::calendar_list_path), 2u);
  EXPECT_FALSE(refresh_pending(state_copy()));

  // Once a refresh succeeded, the next one running leaves the entry "ok".
  stub_.hold();
  const SharedRefresh again = shared_refresh(settings_, true);
  EXPECT_TRUE(again.started);
  ASSERT_TRUE(stub_.wait_held(1));
  const Json google = source_statuses(settings, state_copy(), nullptr, false, false, {})[0];
  EXPECT_EQ(google["state"], "ok");
  EXPECT_EQ(google["updating"], true);
  stub_.release();
  EXPECT_EQ(wait(again), std::nullopt);

  // A settings change makes the next caller start a refresh of its own.
  stub_.hold();
  const SharedRefresh old_settings = shared_refresh(settings_, true);
  ASSERT_TRUE(stub_.wait_held(1));
  invalidate_cache();
  const SharedRefresh new_settings = shared_refresh(settings_, true);
  EXPECT_TRUE(new_settings.started);
  stub_.release();
  EXPECT_EQ(wait(old_settings), std::string(settings_changed_during_refresh));
  EXPECT_EQ(wait(new_settings), std::nullopt);
}

TEST_F(GoogleRefreshTest, WithoutAccountsTheRefreshEmptiesTheStore) {
  ASSERT_EQ(refresh(), std::nullopt);
  write_settings([](config::CalendarConfig& calendar) { calendar.google_accounts.clear(); });
  stub_.clear_requests();
  EXPECT_EQ(refresh(), std::nullopt);
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_TRUE(state_copy().calendars.empty());
  const auto now = tf::Clock::now();
  EXPECT_TRUE(calendar::google_snapshot(now, now).empty());
}

}  // namespace refresh_tests
}  // namespace orvane::desktop_calendar::google_calendar
