// The menubar popover over an in-memory shell: its placement (screen edges, a bottom
// icon, a 2x screen, Linux's work-area corner), the re-open guard after a blur, the
// open/close toggle, and each action the page may send.
#include "orvane/desktop_windows/menubar.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop_windows::commands {

using desktop_state::MonitorArea;

namespace {

using desktop_test_support::FakeShell;

TEST(MenubarPlacement, CentredUnderTheIconWithinTheMonitor) {
  const MonitorArea screen{0, 0, 1440, 900, 1.0};
  const MonitorArea right_screen{1440, 0, 1440, 900, 1.0};
  const MonitorArea retina{0, 0, 2880, 1800, 2.0};
  struct Case {
    const char* name;
    IconRect icon;
    MonitorArea monitor;
    Position at;
  };
  const Case cases[] = {
      {"middle", {700, 0, 20, 22}, screen, {540, 28}},
      {"right edge: 8 px left", {1430, 0, 10, 22}, screen, {1440 - 340 - 8, 28}},
      {"left edge", {0, 0, 10, 22}, screen, {8, 28}},
      {"bottom: above the icon", {700, 880, 20, 20}, screen, {540, 880 - 600 - 6}},
      {"bottom of a short screen: 8 px from the top", {700, 380, 20, 20}, {0, 0, 1440, 400, 1.0}, {540, 8}},
      {"second monitor's left edge", {1440, 0, 10, 22}, right_screen, {1448, 28}},
      {"2x, logical icon at the right edge", {1430, 0, 10, 22, true}, retina, {2880 - 680 - 16, 44 + 12}},
      {"2x, physical icon", {1400, 0, 40, 44, false}, retina, {1420 - 340, 44 + 12}},
      {"2x, bottom", {1400, 1760, 40, 40, false}, retina, {1080, 1760 - 1200 - 12}},
  };
  for (const auto& c : cases) EXPECT_EQ(popover_position(c.icon, c.monitor), c.at) << c.name;
}

TEST(MenubarPlacement, LinuxOpensAtTheWorkAreasTopRight) {
  // A top panel of 27 px: the popover sits 6 px below it, 8 px from the right edge.
  EXPECT_EQ(popover_position(work_area_icon({0, 27, 1440, 873, 1.0}), {0, 27, 1440, 873, 1.0}), (Position{1092, 33}));
}

struct Clock {
  std::int64_t now = 1'000'000;
};

MenubarServices services_at(Clock& clock, PopoverBlur& blur, bool hidden = false) {
  MenubarServices s;
  s.hide_from_screen_share = [hidden] { return hidden; };
  s.blur = &blur;
  s.now_ms = [&clock] { return clock.now; };
  return s;
}

TEST(MenubarPopover, OpensPlacedAndAClickOnAnOpenOneClosesIt) {
  FakeShell shell;
  shell.set_monitors({{0, 0, 1440, 900, 1.0}}, MonitorArea{0, 27, 1440, 873, 1.0});
  Clock clock;
  PopoverBlur blur;
  open_menubar_at_work_area(shell, services_at(clock, blur, true));
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"create menubar", "move menubar to 1092,33", "show menubar", "focus menubar"}));
  const auto window = shell.window("menubar");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->spec.visible);  // built hidden, shown once placed
  EXPECT_EQ(window->spec.page, "menubar.html");
  EXPECT_EQ(window->spec.width, 340);
  EXPECT_EQ(window->spec.height, 600);
  EXPECT_TRUE(window->spec.hidden_from_screen_share);
  EXPECT_TRUE(window->visible);

  open_menubar_at_work_area(shell, services_at(clock, blur));
  EXPECT_FALSE(shell.has_window("menubar"));
  EXPECT_EQ(shell.calls().back(), "close menubar");
}

TEST(MenubarPopover, AnOpenRequestWithin399MsOfABlurIsIgnored) {
  struct Case {
    std::int64_t after_blur;
    bool opens;
  };
  const Case cases[] = {{0, false}, {399, false}, {400, true}, {-5000, false} /* the clock went back */};
  for (const auto& c : cases) {
    FakeShell shell;
    Clock clock;
    PopoverBlur blur;
    const auto services = services_at(clock, blur);
    open_menubar_window(shell, {700, 0, 20, 22}, services);
    ASSERT_TRUE(shell.has_window("menubar"));
    hide_menubar_on_blur(shell, services);
    EXPECT_FALSE(shell.has_window("menubar"));
    clock.now += c.after_blur;
    open_menubar_window(shell, {700, 0, 20, 22}, services);
    EXPECT_EQ(shell.has_window("menubar"), c.opens) << c.after_blur;
  }
}

TEST(MenubarPopover, TheWorkAreasCornerStaysOnItsMonitorAndClearOfADock) {
  struct Case {
    const char* name;
    std::vector<MonitorArea> monitors;
    MonitorArea work_area;
    const char* move;
  };
  const Case cases[] = {
      // The corner's point is the right neighbour's first column.
      {"a monitor to the right", {{0, 0, 1440, 900, 1.0}, {1440, 0, 1920, 1080, 1.0}}, {0, 27, 1440, 873, 1.0},
       "move menubar to 1092,33"},
      {"a dock on the right", {{0, 0, 1440, 900, 1.0}}, {0, 0, 1380, 900, 1.0}, "move menubar to 1032,6"},
      {"2x", {{0, 0, 2880, 1800, 2.0}}, {0, 54, 2880, 1746, 2.0}, "move menubar to 2184,66"},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.set_monitors(c.monitors, c.work_area);
    Clock clock;
    PopoverBlur blur;
    open_menubar_at_work_area(shell, services_at(clock, blur));
    EXPECT_TRUE(shell.called(c.move)) << c.name << ": " << shell.calls().at(1);
  }
}

TEST(MenubarPopover, WithoutMonitorsTheFallbackScreenPlacesIt) {
  FakeShell shell;
  Clock clock;
  PopoverBlur blur;
  open_menubar_at_work_area(shell, services_at(clock, blur));
  EXPECT_TRUE(shell.called("move menubar to 1092,6"));
}

TEST(MenubarPopover, ABuildFailureIsPrintedAndNothingElseHappens) {
  FakeShell shell;
  shell.fail_label("menubar");
  Clock clock;
  PopoverBlur blur;
  ::testing::internal::CaptureStderr();
  open_menubar_window(shell, {700, 0, 20, 22}, services_at(clock, blur));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[menubar] failed to build popover: cannot build menubar"), std::string::npos) << err;
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create menubar"}));
}

TEST(MenubarAction, NamesAndTheirRefusal) {
  const char* names[] = {"close",          "open",   "settings",       "settings-calendars",
                         "settings-cloud", "record", "keep-recording", "paste-last-dictation",
                         "new-note",       "quit"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto action = parse_menubar_action(names[i]);
    ASSERT_TRUE(action) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*action), i);
  }
  const auto refused = parse_menubar_action("Open");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "unknown variant `Open`, expected one of `close`, `open`, `settings`, `settings-calendars`, "
            "`settings-cloud`, `record`, `keep-recording`, `paste-last-dictation`, `new-note`, `quit`");
}

UserError refusal(std::string message) {
  UserError error;
  error.message = std::move(message);
  return error;
}

struct Recorder {
  std::vector<std::string> log;
  bool busy = false;
  std::expected<void, UserError> start_result;

  MenubarActionServices services() {
    MenubarActionServices s;
    s.show_main_window = [this] { log.push_back("main window"); };
    s.recording_busy = [this] { return busy; };
    s.set_pending_call_app = [this] { log.push_back("pending app"); };
    s.clear_pending_call_app = [this] { log.push_back("pending app cleared"); };
    s.start_call_recording = [this](const std::optional<calendar::CalendarEvent>& e) {
      log.push_back("record " + (e ? e->title : std::string("-")));
      return start_result;
    };
    s.notify = [this](std::string_view title, std::string_view body) {
      log.push_back(fmt::format("notify {}: {}", title, body));
    };
    s.keep_recording_after_call = [this] { log.push_back("keep recording"); };
    s.paste_last_dictation = [this] { log.push_back("paste"); };
    s.new_note = [this] { log.push_back("new note"); };
    s.quit = [this] { log.push_back("quit"); };
    return s;
  }
};

TEST(MenubarAction, EachActionClosesThePopoverThenActs) {
  calendar::CalendarEvent standup;
  standup.title = "Standup";
  struct Case {
    MenubarAction action;
    std::vector<std::string> log;
    std::optional<std::string> settings_payload;
  };
  const Case cases[] = {
      {MenubarAction::close, {}, std::nullopt},
      {MenubarAction::open, {"main window"}, std::nullopt},
      {MenubarAction::settings, {"main window"}, "null"},
      {MenubarAction::settings_calendars, {"main window"}, R"({"tab":"tab-calendars"})"},
      {MenubarAction::settings_cloud, {"main window"}, R"({"tab":"tab-cloud"})"},
      {MenubarAction::record, {"pending app", "record Standup"}, std::nullopt},
      {MenubarAction::keep_recording, {"keep recording"}, std::nullopt},
      {MenubarAction::paste_last_dictation, {"paste"}, std::nullopt},
      {MenubarAction::new_note, {"new note"}, std::nullopt},
      {MenubarAction::quit, {"quit"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(menubar_window_spec(false)));
    Recorder r;
    cmd_menubar_action(shell, c.action, standup, r.services());
    EXPECT_FALSE(shell.has_window("menubar")) << c.log.size();
    EXPECT_EQ(r.log, c.log);
    const auto emitted = shell.emitted();
    if (c.settings_payload) {
      ASSERT_EQ(emitted.size(), 1u);
      EXPECT_EQ(emitted[0].event, "orvane://show-settings");
      EXPECT_EQ(nlohmann::json::parse(emitted[0].payload), nlohmann::json::parse(*c.settings_payload));
    } else {
      EXPECT_TRUE(emitted.empty());
    }
  }
}

TEST(MenubarAction, RecordingBusyOrFailing) {
  FakeShell shell;
  Recorder busy;
  busy.busy = true;
  cmd_menubar_action(shell, MenubarAction::record, std::nullopt, busy.services());
  EXPECT_TRUE(busy.log.empty());

  Recorder failing;
  failing.start_result = std::unexpected(refusal("Microphone busy"));
  cmd_menubar_action(shell, MenubarAction::record, std::nullopt, failing.services());
  EXPECT_EQ(failing.log, (std::vector<std::string>{"pending app", "record -", "pending app cleared",
                                                   "notify Couldn’t start recording: Microphone busy"}));

  // A refused settings event is logged; the main window is still shown.
  shell.refuse_event("orvane://show-settings");
  Recorder settings;
  cmd_menubar_action(shell, MenubarAction::settings, std::nullopt, settings.services());
  EXPECT_EQ(settings.log, (std::vector<std::string>{"main window"}));
}

TEST(MenubarAction, AnActionWithoutItsServiceAnswersWhy) {
  struct Case {
    MenubarAction action;
    std::string error;
  };
  const Case cases[] = {
      {MenubarAction::record, "The popover's record action is not available."},
      {MenubarAction::keep_recording, "The popover's keep-recording action is not available."},
      {MenubarAction::new_note, "The popover's new-note action is not available."},
      {MenubarAction::paste_last_dictation, "The popover's paste-last-dictation action is not available."},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    const auto acted = cmd_menubar_action(shell, c.action, std::nullopt, MenubarActionServices{});
    ASSERT_FALSE(acted) << c.error;
    EXPECT_EQ(acted.error().text(), c.error);
  }
  Recorder failing;
  failing.start_result = std::unexpected(refusal("Microphone busy"));
  FakeShell shell;
  const auto refused = cmd_menubar_action(shell, MenubarAction::record, std::nullopt, failing.services());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Microphone busy");
  EXPECT_TRUE(cmd_menubar_action(shell, MenubarAction::close, std::nullopt, MenubarActionServices{}));
}

}  // namespace
}  // namespace orvane::desktop_windows::commands
