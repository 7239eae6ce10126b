// The Google calendar state between refreshes: how long an outcome stays fresh, when a
// refresh counts as pending, what a settings change and the saved feed's restore do to
// it, the change look's map, and the `sources` entries the windows show.
#include "orvane/desktop_calendar/google_calendar_state.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace state_tests {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using calendar::CalendarEvent;

const std::string keyring_text(main::google_keyring_problem);

void reset_state() {
  lock_feed_state().state = GoogleCalendarState{};
  calendar::set_google_events({});
}

config::CalendarConfig settings_with(std::vector<config::CalendarSource> sources, std::vector<std::string> accounts) {
  config::CalendarConfig c;
  c.set_sources(sources);
  for (const auto& id : accounts) c.google_accounts.push_back({id, id + "@example.com"});
  return c;
}

TEST(FreshOutcome, SeventyFiveSecondsAfterASuccessAndShorterAfterFailures) {
  const Monotonic::time_point at{std::chrono::hours(1)};
  struct Case {
    std::optional<std::string> error;
    std::uint32_t failures;
    std::chrono::milliseconds elapsed;
    bool fresh;
  };
  const Case cases[] = {
      {std::nullopt, 0, 74'999ms, true},
      {std::nullopt, 0, 75s, false},
      {"down", 0, 1'999ms, true},
      {"down", 1, 1'999ms, true},
      {"down", 1, 2s, false},
      {"down", 2, 4'999ms, true},
      {"down", 2, 5s, false},
      {"down", 3, 14'999ms, true},
      {"down", 3, 15s, false},
      {"down", 4, 44'999ms, true},
      {"down", 4, 45s, false},
      {"down", 900, 44s, true},
      {"down", 900, 46s, false},
      {std::nullopt, 0, -10s, true},
  };
  for (const Case& c : cases) {
    GoogleCalendarState state;
    state.error = c.error;
    state.failures = c.failures;
    state.attempted_at = at;
    const auto outcome = fresh_outcome(state, at + c.elapsed);
    EXPECT_EQ(outcome.has_value(), c.fresh) << c.error.value_or("ok") << " " << c.failures << " " << c.elapsed;
    if (outcome) {
      EXPECT_EQ(*outcome, c.error);
    }
  }
  EXPECT_EQ(fresh_outcome(GoogleCalendarState{}, at), std::nullopt);
}

TEST(RefreshPending, AQuickRetryIsDueAfterTheFirstThreeFailuresButNotTheKeyrings) {
  struct Case {
    std::optional<std::string> error;
    std::uint32_t failures;
    bool pending;
  };
  const Case cases[] = {
      {std::nullopt, 0, false}, {"down", 1, true},        {"down", 3, true},
      {"down", 4, false},       {keyring_text, 1, false}, {"down", 0, false},
  };
  for (const Case& c : cases) {
    GoogleCalendarState state;
    state.error = c.error;
    state.failures = c.failures;
    EXPECT_EQ(refresh_pending(state), c.pending) << c.error.value_or("ok") << " " << c.failures;
  }
}

class CalendarStateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(); }
  void TearDown() override { reset_state(); }

  void write_settings(const config::CalendarConfig& calendar) {
    config::Config config;
    config.calendar = calendar;
    ASSERT_TRUE(config.save_to(config_));
  }

  test_support::TempDir dir_;
  fs::path config_ = dir_ / "config.toml";
  desktop_state::Settings settings_{config_};
  // Another file: the restore reads the settings through the snapshot alone.
  test_support::ScopedEnv config_env_{"ORVANE_CONFIG_PATH", (dir_ / "elsewhere.toml").string()};
  test_support::ScopedEnv data_env_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
};

TEST_F(CalendarStateTest, ASettingsChangeForgetsWhenGoogleWasLastAskedButKeepsTheCalendars) {
  {
    auto locked = lock_feed_state();
    locked.state.calendars = {Json{{"id", "a::c"}}};
    locked.state.last_updated = locked.state.checked_at = "2026-03-02T10:00:00Z";
    locked.state.error = "down";
    locked.state.failures = 3;
    locked.state.attempted_at = Monotonic::now();
  }
  ASSERT_TRUE(fresh_google_outcome());
  bump_settings_generation();
  const auto state = state_copy();
  EXPECT_EQ(fresh_google_outcome(), std::nullopt);
  EXPECT_EQ(state.attempted_at, std::nullopt);
  EXPECT_EQ(state.checked_at, std::nullopt);
  EXPECT_EQ(state.failures, 0u);
  EXPECT_EQ(state.calendars.size(), 1u);
  EXPECT_EQ(state.last_updated, "2026-03-02T10:00:00Z");
  EXPECT_EQ(last_google_error(), "down");
  EXPECT_EQ(google_checked_at(), std::nullopt);
}

TEST_F(CalendarStateTest, TheSavedFeedIsRestoredAsStaleUnlessARefreshSucceededFirst) {
  write_settings(settings_with({config::CalendarSource::Google}, {"a"}));
  const auto now = base::timefmt::Clock::now();
  CalendarEvent soon;
  soon.id = "soon";
  soon.title = "Sync";
  soon.start = base::timefmt::format_rfc3339_z(base::timefmt::to_utc(now + 1h));
  soon.end = base::timefmt::format_rfc3339_z(base::timefmt::to_utc(now + 2h));
  save_feed(calendar_cache_path(), {"a"}, std::nullopt, {Json{{"id", "a::c"}, {"title", "Work"}}}, {soon}, now);
  EXPECT_EQ(calendar_cache_path(), dir_ / "data" / "calendar-cache.json");

  {
    auto locked = lock_feed_state();
    locked.state.last_updated = "2026-03-02T10:00:00Z";
  }
  load_calendar_cache(settings_);
  EXPECT_TRUE(state_copy().calendars.empty());
  EXPECT_TRUE(calendar::google_snapshot(now, now).empty());

  reset_state();
  load_calendar_cache(settings_);
  const auto state = state_copy();
  EXPECT_TRUE(state.stale);
  EXPECT_EQ(state.last_updated, base::timefmt::format_rfc3339_z(base::timefmt::to_utc(now)));
  EXPECT_EQ(state.checked_at, std::nullopt);
  EXPECT_EQ(state.attempted_at, std::nullopt);
  ASSERT_EQ(state.calendars.size(), 1u);
  ASSERT_EQ(calendar::google_snapshot(now, now).size(), 1u);
  EXPECT_EQ(calendar::google_snapshot(now, now)[0].id, "soon");
}

TEST_F(CalendarStateTest, TheChangeLooksMapBelongsToOneGeneration) {
  const std::uint64_t now_at = settings_generation();
  generation_map_put(now_at, {{"a::c", "sync-1"}});
  EXPECT_EQ(generation_map_get(now_at), (std::map<std::string, std::string>{{"a::c", "sync-1"}}));
  EXPECT_TRUE(generation_map_get(now_at + 1).empty());
  bump_settings_generation();
  generation_map_put(now_at, {{"a::c", "old"}});  // dropped: made under the old settings
  EXPECT_TRUE(generation_map_get(now_at + 1).empty());
  EXPECT_EQ(generation_map_get(now_at).at("a::c"), "sync-1");
}

TEST(RollUpUpdating, AnEnabledSourceThatUpdatesMakesTheRecordUpdate) {
  const struct {
    const char* record;
    Json updating;
  } cases[] = {
      {R"({"updating":false,"sources":[{"enabled":true,"updating":true}]})", true},
      {R"({"updating":false,"sources":[{"enabled":false,"updating":true},{"enabled":true,"updating":false}]})", false},
      {R"({"updating":true,"sources":[]})", true},
      {R"({"sources":[{"enabled":"yes","updating":true}, 4]})", false},
      {R"({"updating":"yes"})", false},
  };
  for (const auto& c : cases) {
    Json record = Json::parse(c.record);
    roll_up_updating(record);
    EXPECT_EQ(record["updating"], c.updating) << c.record;
  }
  Json list = Json::array();
  roll_up_updating(list);
  EXPECT_EQ(list, Json::array());
}

TEST(DecorateCalendar, VisibleUnlessTheSourcesSelectionLeavesItOut) {
  config::CalendarConfig chosen;
  chosen.selected_calendar_ids = std::vector<std::string>{"a::work"};
  chosen.selection_sources = {"google"};
  config::CalendarConfig other_source = chosen;
  other_source.selection_sources = {"macos"};
  const struct {
    const char* what;
    config::CalendarConfig settings;
    Json calendar;
    bool visible;
  } cases[] = {
      {"no selection", config::CalendarConfig{}, Json{{"id", "a::home"}}, true},
      {"selected", chosen, Json{{"id", "a::work"}}, true},
      {"not selected", chosen, Json{{"id", "a::home"}}, false},
      {"no id", chosen, Json{{"title", "x"}}, false},
      {"selection for the other source", other_source, Json{{"id", "a::home"}}, true},
  };
  for (const auto& c : cases) {
    const Json decorated = decorate_calendar("google", c.settings, c.calendar);
    EXPECT_EQ(decorated["visible"], c.visible) << c.what;
    EXPECT_EQ(decorated["source"], "google") << c.what;
  }
}

CalendarEvent merged_event(std::string source, std::vector<std::string> also) {
  CalendarEvent e;
  e.source = std::move(source);
  for (auto& s : also) e.also_in.push_back({std::move(s), "", "", ""});
  return e;
}

TEST_F(CalendarStateTest, TheGoogleEntry) {
  const auto both = settings_with({config::CalendarSource::Google, config::CalendarSource::Macos}, {"a"});
  struct Case {
    const char* what;
    config::CalendarConfig settings;
    std::function<void(GoogleCalendarState&)> change;
    bool config_invalid;
    const char* state;
    const char* connection;
    const char* error_code;
  };
  const Case cases[] = {
      {"google off", settings_with({config::CalendarSource::Macos}, {"a"}), [](auto&) {}, false, "disabled",
       "connected", nullptr},
      {"invalid settings", both, [](auto&) {}, true, "config_invalid", "config_invalid", nullptr},
      {"no account", settings_with({config::CalendarSource::Google}, {}), [](auto&) {}, false, "not_connected",
       "disconnected", nullptr},
      // The refusal's own sentence names no refusal word the classifier knows.
      {"the keyring refused", both, [](auto& s) { s.error = keyring_text; }, false, "no_permission", "needs_keychain",
       "calendar.read_failed"},
      {"offline", both, [](auto& s) { s.error = "Could not update Google Calendar. Check your connection."; }, false,
       "error", "connected", "network.offline"},
      {"stale but nothing running", both, [](auto& s) { s.stale = true; }, false, "ok", "connected", nullptr},
  };
  for (const Case& c : cases) {
    GoogleCalendarState state;
    c.change(state);
    const Json entry = source_statuses(c.settings, state, nullptr, false, c.config_invalid, {})[0];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(entry["id"], "google");
    EXPECT_EQ(entry["state"], c.state);
    EXPECT_EQ(entry["connection"], c.connection);
    if (c.error_code)
      EXPECT_EQ(entry["error"]["code"], c.error_code);
    else
      EXPECT_TRUE(entry["error"].is_null());
  }

  GoogleCalendarState state;
  state.calendars = {Json{{"id", "a::work"}, {"title", "Work"}}, Json{{"id", "gone::x"}, {"title", "Old"}},
                     Json{{"id", "ab::y"}, {"title", "Not a's"}}};
  state.last_updated = state.checked_at = "2026-03-02T10:00:00Z";
  const std::vector<CalendarEvent> merged{merged_event("google", {}), merged_event("macos", {"google"}),
                                          merged_event("macos", {})};
  const Json entry = source_statuses(both, state, nullptr, false, false, merged)[0];
  EXPECT_EQ(entry["label"], "Google Calendar");
  EXPECT_EQ(entry["event_count"], 2);
  EXPECT_EQ(entry["checked_at"], "2026-03-02T10:00:00Z");
  EXPECT_EQ(entry["updating"], false);
  ASSERT_EQ(entry["accounts"].size(), 1u);
  EXPECT_EQ(entry["accounts"][0]["email"], "a@example.com");
  ASSERT_EQ(entry["accounts"][0]["calendars"].size(), 1u);
  EXPECT_EQ(entry["accounts"][0]["calendars"][0]["id"], "a::work");
  EXPECT_EQ(entry["accounts"][0]["calendars"][0]["visible"], true);
}

TEST(PlatformEntry, TheSnapshotDecidesItsState) {
  const auto settings = settings_with({config::CalendarSource::Macos}, {});
  using calendar::CalendarAccess;
  using calendar::MacosReadError;
  const auto snapshot = [](std::expected<std::vector<CalendarEvent>, MacosReadError> upcoming, CalendarAccess access) {
    MacosSnapshot s;
    s.upcoming = std::move(upcoming);
    s.access = access;
    s.taken_at = base::timefmt::to_time_point(*base::timefmt::parse_rfc3339("2026-03-02T10:00:00Z"));
    return s;
  };
  struct Case {
    const char* what;
    std::optional<MacosSnapshot> snapshot;
    bool running;
    const char* state;
    const char* error_code;
  };
  const Case cases[] = {
      {"no snapshot yet, a read running", std::nullopt, true, "updating", nullptr},
      {"no snapshot, nothing running", std::nullopt, false, "ok", nullptr},
      {"events", snapshot(std::vector<CalendarEvent>{}, CalendarAccess::FullAccess), false, "ok", nullptr},
      {"the source is off", snapshot(std::unexpected(MacosReadError::Disabled), CalendarAccess::Unknown), false, "ok",
       nullptr},
      {"access not granted", snapshot(std::unexpected(MacosReadError::AccessNotGranted), CalendarAccess::Denied), false,
       "no_permission", "calendar.access_denied"},
      {"no helper, access denied", snapshot(std::unexpected(MacosReadError::Unavailable), CalendarAccess::Denied),
       false, "no_permission", "calendar.access_denied"},
      {"no helper, full access", snapshot(std::unexpected(MacosReadError::Unavailable), CalendarAccess::FullAccess),
       false, "error", "calendar.read_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json entry = source_statuses(settings, {}, c.snapshot ? &*c.snapshot : nullptr, c.running, false, {})[1];
    EXPECT_EQ(entry["id"], "macos");
    EXPECT_EQ(entry["state"], c.state);
    if (c.error_code)
      EXPECT_EQ(entry["error"]["code"], c.error_code);
    else
      EXPECT_TRUE(entry["error"].is_null());
  }

  auto read = snapshot(std::vector<CalendarEvent>{}, CalendarAccess::FullAccess);
  read.calendars = {{"1", "Home", "me@icloud"}, {"2", "Work", "work@corp"}, {"3", "Birthdays", "me@icloud"}};
  const Json entry = source_statuses(settings, {}, &read, false, false, {})[1];
  EXPECT_EQ(entry["access"], "FullAccess");
  EXPECT_EQ(entry["last_updated"], "2026-03-02T10:00:00Z");
  ASSERT_EQ(entry["accounts"].size(), 2u);
  EXPECT_EQ(entry["accounts"][0]["label"], "me@icloud");
  EXPECT_TRUE(entry["accounts"][0]["email"].is_null());
  EXPECT_EQ(entry["accounts"][0]["calendars"].size(), 2u);
  EXPECT_EQ(entry["accounts"][0]["calendars"][1]["title"], "Birthdays");
  EXPECT_EQ(entry["accounts"][0]["calendars"][1]["source"], "macos");
  EXPECT_EQ(entry["accounts"][1]["label"], "work@corp");
  EXPECT_TRUE(source_statuses(settings, {}, nullptr, false, false, {})[1]["access"].is_null());
}

TEST(PlatformEntry, SaysTheFolderItReadsAndWhetherItIsThere) {
  test_support::TempDir dir;
  const test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  const auto settings = settings_with({config::CalendarSource::Macos}, {});
  const fs::path folder = dir / "data" / "calendars";
  Json entry = source_statuses(settings, {}, nullptr, false, false, {})[1];
  EXPECT_EQ(entry["folder"], folder.string());
  EXPECT_EQ(entry["folder_exists"], false);
  // A file of that name is no folder to put calendars in.
  fs::create_directories(folder.parent_path());
  test_support::write_text(folder, "");
  EXPECT_EQ(source_statuses(settings, {}, nullptr, false, false, {})[1]["folder_exists"], false);
  fs::remove(folder);
  fs::create_directories(folder);
  EXPECT_EQ(source_statuses(settings, {}, nullptr, false, false, {})[1]["folder_exists"], true);
}

TEST_F(CalendarStateTest, TheSetupRowsAttentionText) {
  const auto google = settings_with({config::CalendarSource::Google}, {"a"});
  struct Case {
    const char* what;
    config::CalendarConfig settings;
    std::optional<std::string> error;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"google off, no account", settings_with({config::CalendarSource::Macos}, {}), "down", std::nullopt},
      {"no account", settings_with({config::CalendarSource::Google}, {}), std::nullopt,
       "Add a Google account in Calendars."},
      {"the keyring refused", google, keyring_text,
       "Google Calendar needs keyring access. Choose Allow access in Calendars."},
      {"another failure", google, "down",
       "Google Calendar can’t be read right now. Calendars says why and can try again."},
      {"all well", google, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    lock_feed_state().state.error = c.error;
    EXPECT_EQ(calendar_access_status(c.settings), c.text) << c.what;
  }
}

}  // namespace state_tests
}  // namespace orvane::desktop_calendar::google_calendar
