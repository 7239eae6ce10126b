// The popover's and the clock's rows as the program binds them, called through the
// dispatcher the way a page calls them, over an in-memory shell.
#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/desktop_windows/menubar.hpp"
#include "orvane/test_support/env.hpp"
#include "rows.hpp"
#include "services.hpp"

namespace orvane::desktop_app {
namespace {

namespace dd = desktop_dispatch;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;

struct CalendarProgram {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home.path() / "data").string()};
  test_support::ScopedEnv config{"ORVANE_CONFIG_PATH", (home.path() / "config.toml").string()};
  FakeShell shell;
  StartedApp app;
  desktop_main::commands::QuitState quit_state;
  desktop_main::setup::SetupServices setup;
  desktop_windows::main::EventServices events;
  dd::Rows rows;
  dd::Managed managed;

  CalendarProgram() {
    app.identifier = "com.pellum.desktop.dev";
    app.data_dir = home.path() / "data";
    app.managed = desktop_state::make_managed_values(desktop_state::make_app_state(app.config, app.config, {}));
    const ShellAccess access = [this]() -> desktop_state::Shell* { return &shell; };
    const TrayMenuSlot tray_menu = std::make_shared<std::function<void(std::string_view)>>();
    auto quit = quit_services(app);
    quit.state = &quit_state;
    setup = setup_services(app, nullptr, access, tray_menu);
    events = event_services(app, setup, quit, access, tray_menu);
    bind_program_rows(rows, RowServices{access, app, setup, events});
  }
};

TEST(CalendarRows, TheHourCycleFollowsTheTimeLocale) {
  CalendarProgram p;
  FakeInvoke invoke(p.rows, dd::Grants::built_in(), p.managed);
  const std::pair<const char*, const char*> cases[] = {{"de_DE.UTF-8", "\"h23\""}, {"en_US.UTF-8", "\"h12\""}};
  for (const auto& [locale, answer] : cases) {
    const test_support::ScopedEnv all("LC_ALL", locale);
    EXPECT_EQ(invoke.answer("cmd_clock_hour_cycle", nlohmann::json::object(), "menubar"), dd::success(answer))
        << locale;
  }
}

TEST(CalendarRows, TheMenubarActionReadsItsArgumentsAndActs) {
  CalendarProgram p;
  FakeInvoke invoke(p.rows, dd::Grants::built_in(), p.managed);
  ASSERT_TRUE(p.shell.create_window(desktop_windows::commands::menubar_window_spec(false)));
  const auto settings = invoke.answer(
      "cmd_menubar_action",
      nlohmann::json{{"action", "settings-calendars"},
                     {"event", {{"title", "Standup"}, {"start", "2026-03-04T09:00:00Z"}, {"minutes_until", 5}}}},
      "menubar");
  EXPECT_EQ(settings, dd::success("null")) << settings.json;
  EXPECT_FALSE(p.shell.has_window("menubar"));
  EXPECT_TRUE(p.shell.has_window("main"));
  ASSERT_FALSE(p.shell.emitted().empty());
  EXPECT_EQ(p.shell.emitted().back().event, "orvane://show-settings");

  struct Case {
    nlohmann::json payload;
    std::string error;
  };
  const Case refused[] = {
      {{{"action", "Open"}},
       "invalid args `action` for command `cmd_menubar_action`: unknown variant `Open`, expected one of `close`, "
       "`open`, `settings`, `settings-calendars`, `settings-cloud`, `record`, `keep-recording`, "
       "`paste-last-dictation`, `new-note`, `quit`"},
      {nlohmann::json::object(),
       "invalid args `action` for command `cmd_menubar_action`: command cmd_menubar_action missing required key "
       "action"},
      // The action is read before the event: its fault is the one reported.
      {{{"action", 5}, {"event", 5}},
       "invalid args `action` for command `cmd_menubar_action`: invalid type: integer `5`, expected string or map"},
      {{{"action", {{"quit", 1}}}},
       "invalid args `action` for command `cmd_menubar_action`: invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : refused) {
    const auto answer = invoke.answer("cmd_menubar_action", c.payload, "menubar");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(nlohmann::json::parse(answer.json), c.error);
  }
  const auto bad_event =
      invoke.answer("cmd_menubar_action", nlohmann::json{{"action", "record"}, {"event", 5}}, "menubar");
  EXPECT_FALSE(bad_event.ok);
  EXPECT_NE(bad_event.json.find("invalid args `event`"), std::string::npos) << bad_event.json;

  // Nothing records here: the quit ends the loop with 0.
  // The one-key object form names the same action.
  EXPECT_EQ(invoke.answer("cmd_menubar_action", nlohmann::json{{"action", {{"quit", nullptr}}}}, "menubar"),
            dd::success("null"));
  EXPECT_EQ(p.shell.exit_code(), 0);
}

TEST(CalendarRows, TheCalendarViewsReadTheRecordThroughTheProgramsRows) {
  CalendarProgram p;
  test_support::write_text(p.home.path() / "config.toml", "[calendar]\nreminder_enabled = false\n");
  FakeInvoke invoke(p.rows, dd::Grants::built_in(), p.managed);
  for (const char* window : {"main", "menubar"}) {
    const auto snapshot = invoke.answer("cmd_calendar_snapshot", nlohmann::json::object(), window);
    ASSERT_TRUE(snapshot.ok) << window << ": " << snapshot.json;
    const auto record = nlohmann::json::parse(snapshot.json);
    EXPECT_EQ(record["source"], "none") << window;
    EXPECT_EQ(record["reminder_enabled"], false) << window;
  }
  EXPECT_EQ(invoke.answer("cmd_upcoming_meetings", nlohmann::json::object(), "main"), dd::success("[]"));
  // The palette's upcoming meetings are the same events.
  const auto palette = invoke.answer("palette_execute", nlohmann::json{{"action", {{"id", "show-upcoming-meetings"}}}},
                                     "palette");
  ASSERT_TRUE(palette.ok) << palette.json;
  EXPECT_EQ(nlohmann::json::parse(palette.json)["events"], nlohmann::json::array()) << palette.json;
  const auto saved = invoke.answer(
      "cmd_set_calendar_preferences", nlohmann::json{{"selectedCalendarIds", {"home"}}, {"reminderEnabled", true}},
      "main");
  EXPECT_EQ(saved, dd::success("null")) << saved.json;
  EXPECT_NE(test_support::read_text(p.home.path() / "config.toml").find("reminder_enabled = true"), std::string::npos);

  // The settings page's selection of one source, and a word that names none.
  EXPECT_EQ(invoke.answer("cmd_calendar_set_visible_calendars",
                          nlohmann::json{{"source", "macos"}, {"calendarIds", {"home", "work"}}}, "main"),
            dd::success("null"));
  EXPECT_NE(test_support::read_text(p.home.path() / "config.toml").find("\"work\""), std::string::npos);
  const auto refused = invoke.answer("cmd_calendar_set_visible_calendars",
                                     nlohmann::json{{"source", "outlook"}, {"calendarIds", nullptr}}, "main");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(nlohmann::json::parse(refused.json)["detail"], "Choose Google Calendar or the system calendar.");
}

}  // namespace
}  // namespace orvane::desktop_app
