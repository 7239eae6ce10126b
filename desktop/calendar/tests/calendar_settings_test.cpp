// The calendar settings' writes: the source word, what each change drops afterwards, a
// settings file that does not load left byte for byte, the popover's preferences, and
// the rule that decides whether an event's calendar is shown.
#include "orvane/desktop_calendar/calendar_settings.hpp"

#include <gtest/gtest.h>

#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace settings_tests {

namespace fs = std::filesystem;
using config::CalendarSource;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

// The program's settings file, wherever the test's environment points it.
const desktop_state::Settings& program_settings() {
  static const auto program = desktop_state::Settings::program();
  return *program;
}

constexpr std::string_view google_and_system = R"([calendar]
enabled = true
provider = "google"
sources = ["google", "macos"]
selection_sources = ["google"]
selected_calendar_ids = ["a::work"]
require_attendees_or_url = true

[[calendar.google_accounts]]
id = "a"
email = "a@example.com"
)";

calendar::CalendarEvent google_event() {
  calendar::CalendarEvent e;
  e.id = "e1";
  e.title = "Sync";
  const auto start = base::timefmt::Clock::now() + std::chrono::hours(1);
  e.start = base::timefmt::format_rfc3339_z(base::timefmt::to_utc(start));
  e.end = base::timefmt::format_rfc3339_z(base::timefmt::to_utc(start + std::chrono::minutes(30)));
  e.calendar_id = "a::work";
  e.source = "google";
  return e;
}

class CalendarSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(config_, std::string(google_and_system));
    fs::create_directories(cache_.parent_path());
    write_text(cache_, "{}");
    calendar::set_google_events({google_event()});
    auto locked = lock_feed_state();
    locked.state = GoogleCalendarState{};
    locked.state.calendars = {json::Json{{"id", "a::work"}}};
    locked.state.error = "Could not update Google Calendar.";
  }
  void TearDown() override {
    calendar::set_google_events({});
    lock_feed_state().state = GoogleCalendarState{};
  }

  config::CalendarConfig saved() const { return config::Config::load_strict_from(config_)->calendar; }
  static bool google_events_held() { return !calendar::google_upcoming(2880).empty(); }
  std::size_t settings_files() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("config.toml")) ++n;
    return n;
  }

  TempDir dir_;
  fs::path config_ = dir_ / "config.toml";
  ScopedEnv config_env_{"ORVANE_CONFIG_PATH", config_.string()};
  ScopedEnv data_env_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  fs::path cache_ = dir_ / "data" / "calendar-cache.json";
};

TEST_F(CalendarSettings, OnlyGoogleAndMacosAreSourceWordsAndOthersChangeNothing) {
  EXPECT_EQ(source_word(" google "), CalendarSource::Google);
  EXPECT_EQ(source_word("macos\n"), CalendarSource::Macos);
  const std::uint64_t generation = settings_generation();
  for (auto refused :
       {set_calendar_sources(program_settings(), "macos-eventkit", true),
        set_visible_calendars(program_settings(), "Google", std::nullopt),
        set_calendar_provider(program_settings(), "  "), set_calendar_provider(program_settings(), "outlook")})
    EXPECT_EQ(refused.error().text(), choose_calendar_source);
  EXPECT_EQ(desktop_main::google_calendar::calendar_error_code(choose_calendar_source), "calendar.not_connected");
  EXPECT_EQ(read_text(config_), google_and_system);
  EXPECT_EQ(settings_generation(), generation);
}

TEST_F(CalendarSettings, ASettingsFileThatDoesNotLoadIsKeptByteForByte) {
  const struct {
    const char* what;
    std::function<std::expected<void, CalendarError>()> change;
    std::string_view failure;
  } changes[] = {
      {"sources", [] { return set_calendar_sources(program_settings(), "google", false); }, sources_save_failed},
      {"provider", [] { return set_calendar_provider(program_settings(), "macos"); }, provider_save_failed},
      {"selection", [] { return set_visible_calendars(program_settings(), "macos", std::vector<std::string>{"x"}); },
       selection_save_failed},
  };
  for (const char* broken : {"[calendar\nprovider = \"google\"\n", "[calendar]\nenabled = \"yes\"\n"}) {
    write_text(config_, broken);
    for (const auto& c : changes) {
      const std::uint64_t generation = settings_generation();
      const auto refused = c.change();
      ASSERT_FALSE(refused) << c.what;
      EXPECT_EQ(refused.error().text(), c.failure) << c.what;
      EXPECT_EQ(desktop_main::google_calendar::calendar_error_code(refused.error().text()), "calendar.save_failed")
          << c.what;
      EXPECT_EQ(read_text(config_), broken) << c.what;
      // Not even a copy set aside, as a load that falls back to the defaults makes.
      EXPECT_EQ(settings_files(), 1u) << c.what;
      // Nothing that follows a saved change happened.
      EXPECT_EQ(settings_generation(), generation) << c.what;
      EXPECT_TRUE(fs::exists(cache_)) << c.what;
      EXPECT_TRUE(google_events_held()) << c.what;
    }
    const auto preferences = commands::set_calendar_preferences(program_settings(), std::vector<std::string>{"a::work"}, false);
    ASSERT_FALSE(preferences);
    EXPECT_TRUE(preferences.error().text().starts_with("Could not save ")) << preferences.error().text();
    EXPECT_EQ(read_text(config_), broken);
  }
}

TEST_F(CalendarSettings, TurningGoogleOffEmptiesItsEventsItsStateAndTheSavedFeed) {
  const std::uint64_t generation = settings_generation();
  ASSERT_TRUE(set_calendar_sources(program_settings(), " google ", false));
  EXPECT_EQ(saved().sources, std::vector<std::string>{"macos"});
  EXPECT_GT(settings_generation(), generation);
  EXPECT_FALSE(google_events_held());
  EXPECT_FALSE(fs::exists(cache_));
  const GoogleCalendarState state = state_copy();
  EXPECT_TRUE(state.calendars.empty());
  EXPECT_EQ(state.error, std::nullopt);

  // Turning it on again, or on when it is on, saves and moves the generation only.
  for (int twice = 0; twice < 2; ++twice) {
    const std::uint64_t before = settings_generation();
    ASSERT_TRUE(set_calendar_sources(program_settings(), "google", true));
    EXPECT_EQ(saved().sources, (std::vector<std::string>{"macos", "google"}));
    EXPECT_GT(settings_generation(), before);
  }
}

TEST_F(CalendarSettings, TheSystemCalendarsSwitchChangesTheFileAlone) {
  const std::uint64_t generation = settings_generation();
  ASSERT_TRUE(set_calendar_sources(program_settings(), "macos", false));
  EXPECT_EQ(saved().sources, std::vector<std::string>{"google"});
  EXPECT_EQ(settings_generation(), generation);
  EXPECT_TRUE(fs::exists(cache_));
  EXPECT_TRUE(google_events_held());
  EXPECT_EQ(state_copy().calendars.size(), 1u);
}

TEST_F(CalendarSettings, TurningTheSystemCalendarOnMakesItsFolderOwnerOnly) {
  const fs::path folder = dir_ / "data" / "calendars";
  EXPECT_EQ(system_calendars_folder(), folder);
  ASSERT_TRUE(set_calendar_sources(program_settings(), "macos", false));
  EXPECT_FALSE(fs::exists(folder)) << "turning it off makes nothing";
  ASSERT_TRUE(set_calendar_sources(program_settings(), "macos", true));
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // A folder already there, with its calendars, is left as it is.
  write_text(folder / "home.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  ASSERT_TRUE(set_calendar_sources(program_settings(), "macos", true));
  EXPECT_EQ(read_text(folder / "home.ics"), "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
}

TEST_F(CalendarSettings, AProviderChangeDropsTheGoogleEventsAndTheFeedButKeepsTheState) {
  const std::uint64_t generation = settings_generation();
  ASSERT_TRUE(set_calendar_provider(program_settings(), "google"));
  EXPECT_EQ(saved().sources, std::vector<std::string>{"google"});
  // The provider stored already: its selection stays.
  EXPECT_EQ(saved().selected_calendar_ids, std::vector<std::string>{"a::work"});
  EXPECT_GT(settings_generation(), generation);
  EXPECT_FALSE(google_events_held());
  EXPECT_FALSE(fs::exists(cache_));
  EXPECT_EQ(state_copy().calendars.size(), 1u);

  ASSERT_TRUE(set_calendar_provider(program_settings(), "macos"));
  EXPECT_EQ(saved().selected_calendar_ids, std::nullopt);
  ASSERT_TRUE(set_calendar_provider(program_settings(), ""));
  EXPECT_TRUE(saved().sources.empty());
  EXPECT_EQ(saved().provider, "");
  EXPECT_FALSE(saved().enabled);
}

TEST_F(CalendarSettings, ASelectionOfOneSourceKeepsTheOthers) {
  ASSERT_TRUE(set_visible_calendars(program_settings(), "macos", std::vector<std::string>{"home"}));
  EXPECT_EQ(saved().selected_calendar_ids, (std::vector<std::string>{"a::work", "home"}));
  const std::uint64_t generation = settings_generation();
  ASSERT_TRUE(set_visible_calendars(program_settings(), "google", std::nullopt));
  EXPECT_EQ(saved().selected_calendar_ids, std::vector<std::string>{"home"});
  EXPECT_EQ(saved().selection_sources, std::vector<std::string>{"macos"});
  EXPECT_GT(settings_generation(), generation);
  // The Google data stays: only what is shown changed.
  EXPECT_TRUE(google_events_held());
}

// The reminder switch alone writes that switch alone: the selection and the rule for
// events without attendees stay as the file has them. A selection given is stored.
TEST_F(CalendarSettings, PreferencesChangeOnlyWhatTheyAreGiven) {
  const std::uint64_t generation = settings_generation();
  ASSERT_TRUE(commands::set_calendar_preferences(program_settings(), std::nullopt, false));
  std::string text = read_text(config_);
  const std::string line = "reminder_enabled = false\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  text.erase(text.find(line), line.size());
  EXPECT_EQ(text, google_and_system);
  EXPECT_GT(settings_generation(), generation);

  ASSERT_TRUE(commands::set_calendar_preferences(program_settings(), std::vector<std::string>{"a::home"}, true));
  const auto section = saved();
  EXPECT_EQ(section.selected_calendar_ids, std::vector<std::string>{"a::home"});
  EXPECT_TRUE(section.reminder_enabled);
  EXPECT_TRUE(section.require_attendees_or_url);
}

TEST_F(CalendarSettings, PreferencesThatCannotBeSavedLeaveTheFile) {
  // A settings path that is a link is never written through.
  const fs::path real = dir_ / "real.toml";
  write_text(real, std::string(google_and_system));
  fs::remove(config_);
  fs::create_symlink(real, config_);
  const std::uint64_t generation = settings_generation();
  const auto failed = commands::set_calendar_preferences(program_settings(), std::vector<std::string>{"a::home"}, false);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Could not save ")) << failed.error().text();
  EXPECT_EQ(desktop_main::google_calendar::calendar_error_code(failed.error().text()), "calendar.save_failed");
  EXPECT_EQ(read_text(real), google_and_system);
  EXPECT_EQ(settings_generation(), generation);
}

TEST(CalendarVisibility, TheRuleOfEachSource) {
  config::CalendarConfig both;
  both.set_sources({CalendarSource::Google, CalendarSource::Macos});
  both.google_accounts = {{"a", "a@example.com"}};
  config::CalendarConfig selected = both;
  selected.selected_calendar_ids = std::vector<std::string>{"a::work", "home"};
  selected.selection_sources = {"google", "macos"};
  config::CalendarConfig emptied = both;
  emptied.selected_calendar_ids = std::vector<std::string>{};
  emptied.selection_sources = {"google"};
  config::CalendarConfig google_only = both;
  google_only.set_sources({CalendarSource::Google});
  config::CalendarConfig no_accounts = both;
  no_accounts.google_accounts.clear();

  const struct {
    const char* what;
    const config::CalendarConfig& settings;
    std::string_view source, calendar;
    bool visible;
  } cases[] = {
      {"a platform calendar without a selection", both, "macos", "home", true},
      {"a connected account's calendar", both, "google", "a::work", true},
      {"a disconnected account's calendar", both, "google", "gone::work", false},
      {"a Google id without an account part", both, "google", "work", true},
      {"no account at all", no_accounts, "google", "a::work", false},
      {"a source that is off", google_only, "macos", "home", false},
      {"inside the selection", selected, "google", "a::work", true},
      {"outside the selection", selected, "google", "a::home", false},
      {"outside the platform selection", selected, "macos", "office", false},
      {"an empty selection", emptied, "google", "a::work", false},
      {"a selection made for the other source", emptied, "macos", "home", true},
      {"an event without a calendar", selected, "macos", "", true},
      {"a source word of no source", google_only, "outlook", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_calendar_visible(c.settings, c.source, c.calendar), c.visible) << c.what;
}

}  // namespace settings_tests
}  // namespace orvane::desktop_calendar::google_calendar
