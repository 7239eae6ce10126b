// The window and run events over an in-memory shell: each (event, window, state) and
// what follows from it, the quit and restart paths, the links of a later start, and
// the Coach HUD and screen-share hiding.
#include "orvane/desktop_windows/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop_windows {

using desktop_state::MonitorArea;

namespace {

using desktop_test_support::FakeShell;
using main::Outcome;
using main::WindowEventKind;

// The services as a log: each one called writes its name.
struct Recorder {
  std::vector<std::string> log;
  calendar_feed::VisibleWindows visible;
  main::RestartFlag restart;
  desktop_state::Guarded<std::optional<std::string>> theme;
  desktop_main::commands::QuitState quit_state;
  std::shared_ptr<desktop_state::AppState> state = std::make_shared<desktop_state::AppState>();
  std::atomic<bool> recording{false};

  Recorder() {
    state->palette_lifecycle = std::make_shared<desktop_state::Guarded<std::uint8_t>>(0);
    state->palette_reopen_requested = std::make_shared<std::atomic<bool>>(false);
  }

  main::EventServices services() {
    main::EventServices s;
    s.state = state;
    s.visible = &visible;
    s.wake_calendar_watch = [this](int level) { log.push_back(fmt::format("wake {}", level)); };
    s.probe_main_webview = [this] { log.push_back("probe"); };
    s.hide_menubar_on_blur = [this] { log.push_back("hide menubar"); };
    s.refresh_tray_from_state = [this] { log.push_back("refresh tray"); };
    s.theme = &theme;
    s.open_meeting_link = [this](const std::vector<std::string>& urls) {
      std::string joined;
      for (const auto& u : urls) joined += " " + u;
      log.push_back("links" + joined);
    };
    s.quit.state = &quit_state;
    s.quit.recording_running = [this] { return recording.load(); };
    s.quit.request_recording_stop = [this]() -> std::expected<void, desktop_state::DesktopError> {
      log.push_back("stop recording");
      return {};
    };
    s.quit.stop_coach = [this] { log.push_back("stop coach (quit)"); };
    s.stop_coach_on_exit = [this] { log.push_back("stop coach"); };
    s.restart = &restart;
    s.relaunch_app = [this] { log.push_back("relaunch"); };
    s.exit_immediately = [this](int status) { log.push_back(fmt::format("exit now {}", status)); };
    return s;
  }
};

desktop_state::WindowSpec labelled(std::string label, std::string page = "") {
  desktop_state::WindowSpec spec;
  spec.label = std::move(label);
  spec.page = std::move(page);
  return spec;
}

struct WindowCase {
  std::string name;
  WindowEventKind kind;
  std::string label;
  std::uint8_t palette = 0;  // the palette's lifecycle before the event
  std::uint8_t bits_before = 0;
  Outcome outcome;
  std::uint8_t bits_after;
  std::vector<std::string> log;
  std::vector<std::string> shell_calls;  // calls that must have happened
  bool palette_closed = false;
};

TEST(WindowEvents, EachEventAndWindowHasItsActions) {
  using V = calendar_feed::VisibleWindows;
  const std::vector<WindowCase> cases = {
      {"main focused: bit 1, a refresh, the probe",
       WindowEventKind::focus_gained,
       "main",
       0,
       0,
       Outcome::proceed,
       V::main,
       {"wake 0", "probe"},
       {}},
      {"menubar focused: bit 2 and a refresh",
       WindowEventKind::focus_gained,
       "menubar",
       0,
       V::main,
       Outcome::proceed,
       V::main | V::menubar,
       {"wake 0"},
       {}},
      {"palette focused: nothing", WindowEventKind::focus_gained, "palette", 2, 0, Outcome::proceed, 0, {}, {}},
      {"main blurred: bit 1 cleared, no refresh",
       WindowEventKind::focus_lost,
       "main",
       0,
       V::main | V::menubar,
       Outcome::proceed,
       V::menubar,
       {},
       {}},
      {"menubar blurred: bit 2 cleared, popover hidden",
       WindowEventKind::focus_lost,
       "menubar",
       0,
       V::main | V::menubar,
       Outcome::proceed,
       V::main,
       {"hide menubar"},
       {}},
      {"open palette blurred: closed",
       WindowEventKind::focus_lost,
       "palette",
       2,
       0,
       Outcome::proceed,
       0,
       {},
       {"close palette"},
       true},
      {"opening palette blurred: kept", WindowEventKind::focus_lost, "palette", 1, 0, Outcome::proceed, 0, {}, {}},
      {"closing palette blurred: kept", WindowEventKind::focus_lost, "palette", 3, 0, Outcome::proceed, 0, {}, {}},
      {"main closed: hidden, kept",
       WindowEventKind::close_requested,
       "main",
       0,
       0,
       Outcome::prevent,
       0,
       {},
       {"hide main"}},
      {"notebook closed: its page is asked",
       WindowEventKind::close_requested,
       "libreta",
       0,
       0,
       Outcome::prevent,
       0,
       {},
       {}},
      {"another window closes", WindowEventKind::close_requested, "palette", 2, 0, Outcome::proceed, 0, {}, {}},
      {"menubar destroyed: bit 2 cleared",
       WindowEventKind::destroyed,
       "menubar",
       0,
       V::main | V::menubar,
       Outcome::proceed,
       V::main,
       {},
       {}},
      {"main destroyed: nothing", WindowEventKind::destroyed, "main", 0, V::main, Outcome::proceed, V::main, {}, {}},
      {"main's theme: stored, tray refreshed",
       WindowEventKind::theme_changed,
       "main",
       0,
       0,
       Outcome::proceed,
       0,
       {"refresh tray"},
       {}},
      {"another window's theme: nothing", WindowEventKind::theme_changed, "palette", 0, 0, Outcome::proceed, 0, {}, {}},
      {"labels are exact", WindowEventKind::focus_gained, "Main", 0, 0, Outcome::proceed, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    for (const char* label : {"main", "palette", "libreta", "menubar"})
      ASSERT_TRUE(shell.create_window(labelled(label)));
    Recorder r;
    r.state->palette_lifecycle->set(c.palette);
    r.visible.set(c.bits_before);
    const main::WindowEvent event{
        c.kind, c.kind == WindowEventKind::theme_changed ? std::optional<std::string>("dark") : std::nullopt};
    EXPECT_EQ(main::on_window_event(shell, c.label, event, r.services()), c.outcome);
    EXPECT_EQ(r.visible.bits(), c.bits_after);
    EXPECT_EQ(r.log, c.log);
    for (const auto& call : c.shell_calls) EXPECT_TRUE(shell.called(call)) << call;
    EXPECT_EQ(shell.has_window("palette"), !c.palette_closed);
    if (c.palette_closed) {
      EXPECT_EQ(r.state->palette_lifecycle->get(), 0);
    }
    EXPECT_EQ(r.theme.get(), c.kind == WindowEventKind::theme_changed && c.label == "main"
                                 ? std::optional<std::string>("dark")
                                 : std::nullopt);
    // Nothing is closed or destroyed here but a blurred open palette.
    const auto calls = shell.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& s) { return s.starts_with("close"); }),
              c.palette_closed ? 1 : 0);
  }
}

TEST(WindowEvents, TheNotebookPageIsToldItsCloseButtonWasUsed) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(labelled("libreta")));
  Recorder r;
  EXPECT_EQ(main::on_window_event(shell, "libreta", {WindowEventKind::close_requested}, r.services()),
            Outcome::prevent);
  const auto sent = shell.emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "libreta:close-requested");
  EXPECT_EQ(sent[0].payload, "null");
  EXPECT_EQ(sent[0].target, "libreta");
  EXPECT_TRUE(shell.has_window("libreta"));
}

TEST(WindowEvents, ShellFailuresAndMissingServicesAreDropped) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(labelled("main")));
  shell.fail_label("main");
  shell.refuse_event("libreta:close-requested");
  main::EventServices bare;  // every service unset, no state
  calendar_feed::VisibleWindows visible;
  bare.visible = &visible;
  EXPECT_EQ(main::on_window_event(shell, "main", {WindowEventKind::close_requested}, bare), Outcome::prevent);
  EXPECT_EQ(main::on_window_event(shell, "libreta", {WindowEventKind::close_requested}, bare), Outcome::prevent);
  EXPECT_EQ(main::on_window_event(shell, "palette", {WindowEventKind::focus_lost}, bare), Outcome::proceed);
  EXPECT_EQ(main::on_window_event(shell, "main", {WindowEventKind::focus_gained}, bare), Outcome::proceed);
  EXPECT_EQ(visible.bits(), calendar_feed::VisibleWindows::main);
  EXPECT_TRUE(shell.has_window("main"));
}

TEST(WindowEvents, AClosedMainWindowComesBackOnReopen) {
  FakeShell shell;
  Recorder r;
  const auto services = r.services();
  desktop_main::commands::show_main_window(shell, services.main_window);
  ASSERT_EQ(main::on_window_event(shell, "main", {WindowEventKind::close_requested}, services), Outcome::prevent);
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_EQ(main::on_run_event(shell, main::Reopen{}, services), Outcome::proceed);
  EXPECT_TRUE(shell.window("main")->visible);
  const auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create main"), 1) << "the same window, not a new one";
}

TEST(RunEvents, ExitRequestsQuitGracefullyExceptARestart) {
  struct Case {
    std::string name;
    std::optional<int> code;
    Outcome outcome;
    std::optional<int> shell_exit;  // what the shell was asked, after the handler
    bool restart;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"a platform quit", std::nullopt, Outcome::prevent, 0, false, {"stop coach (quit)"}},
      {"code 3", 3, Outcome::prevent, 3, false, {"stop coach (quit)"}},
      {"code 0", 0, Outcome::prevent, 0, false, {"stop coach (quit)"}},
      {"the restart code", desktop_state::restart_exit_code, Outcome::proceed, std::nullopt, true, {"stop coach"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    Recorder r;
    EXPECT_EQ(main::on_run_event(shell, main::ExitRequested{c.code}, r.services()), c.outcome);
    EXPECT_EQ(shell.exit_code(), c.shell_exit);
    EXPECT_EQ(r.restart.set.load(), c.restart);
    EXPECT_EQ(r.log, c.log);
  }
}

TEST(RunEvents, AQuitWhileRecordingStopsItFirst) {
  FakeShell shell;
  Recorder r;
  r.recording = true;
  auto services = r.services();
  services.quit.poll_interval = std::chrono::milliseconds(5);
  EXPECT_EQ(main::on_run_event(shell, main::ExitRequested{7}, services), Outcome::prevent);
  EXPECT_EQ(r.log, std::vector<std::string>{"stop recording"});
  r.recording = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!shell.exit_code() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(shell.exit_code(), 7);
}

TEST(RunEvents, TheExitRelaunchesOnlyAfterARestartRequest) {
  {
    FakeShell shell;
    Recorder r;
    EXPECT_EQ(main::on_run_event(shell, main::Exit{0}, r.services()), Outcome::proceed);
    EXPECT_EQ(r.log, std::vector<std::string>{"stop coach"});
  }
  FakeShell shell;
  Recorder r;
  const auto services = r.services();
  desktop_windows::main::request_exit(shell, desktop_state::restart_exit_code, services);
  EXPECT_EQ(shell.exit_code(), desktop_state::restart_exit_code) << "a restart is not prevented";
  EXPECT_EQ(main::on_run_event(shell, main::Exit{desktop_state::restart_exit_code}, services), Outcome::proceed);
  EXPECT_EQ(r.log, (std::vector<std::string>{"stop coach", "stop coach", "relaunch", "exit now 0"}));
}

TEST(RunEvents, TheProgramsOwnExitGoesThroughTheGracefulQuit) {
  FakeShell shell;
  Recorder r;
  desktop_windows::main::request_exit(shell, 3, r.services());
  EXPECT_EQ(shell.exit_code(), 3);
  EXPECT_FALSE(r.restart.set.load());
  EXPECT_EQ(r.log, std::vector<std::string>{"stop coach (quit)"});
}

TEST(RunEvents, LinksReachTheRouterInOneCallInOrder) {
  FakeShell shell;
  Recorder r;
  const main::LinksOpened links{{"pellum://open?x=1", "https://meet.google.com/abc-defg-hij", "zoommtg://z"}};
  EXPECT_EQ(main::on_run_event(shell, links, r.services()), Outcome::proceed);
  EXPECT_EQ(r.log,
            std::vector<std::string>{"links pellum://open?x=1 https://meet.google.com/abc-defg-hij zoommtg://z"});
  EXPECT_FALSE(shell.exit_code());
}

TEST(RunEvents, TheLinksOfALaterStartAreItsUrlArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {{"pellum-app"}, {}},
      {{"pellum-app", "--login-item"}, {}},
      {{"pellum-app", "https://meet.google.com/abc"}, {"https://meet.google.com/abc"}},
      {{"pellum-app", "pellum:open", "--x", "msteams:/l/meetup-join/1", "/tmp/a:b", "https:", ":x", "1a:b", "a b:c",
        "zoom.us+x-y:1"},
       {"pellum:open", "msteams:/l/meetup-join/1", "zoom.us+x-y:1"}},
      // The program name is never a link, whatever it looks like.
      {{"x:y", "x:z"}, {"x:z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(main::links_in_arguments(c.arguments), c.links);
}

TEST(CoachHud, OpensOnTheMainWindowsMonitorReplacingAnOldOne) {
  struct Case {
    std::string name;
    bool main_window;
    std::optional<MonitorArea> monitor;
    int x, y;
  };
  const std::vector<Case> cases = {
      {"main window on a 2x monitor", true, MonitorArea{0, 0, 2880, 1800, 2.0}, 434, 509},
      {"main window on a second monitor", true, MonitorArea{1920, 0, 2560, 1440, 1.0}, 2914, 1049},
      {"no monitor known", true, std::nullopt, 434, 509},
      {"no main window", false, MonitorArea{1920, 0, 2560, 1440, 1.0}, 434, 509},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    shell.set_monitor(c.monitor);
    if (c.main_window) {
      ASSERT_TRUE(shell.create_window(labelled("main")));
    }
    ASSERT_TRUE(shell.create_window(labelled("copilot-hud", "old")));
    ASSERT_TRUE(commands::open_copilot_hud(shell));
    EXPECT_TRUE(shell.called("close copilot-hud"));
    const auto hud = shell.window("copilot-hud");
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->spec.page, "copilot-hud.html");
    EXPECT_EQ(hud->spec.x, c.x);
    EXPECT_EQ(hud->spec.y, c.y);
    EXPECT_FALSE(hud->spec.focused);
    EXPECT_FALSE(hud->spec.accept_focus);
    EXPECT_TRUE(hud->spec.always_on_top);
    EXPECT_TRUE(hud->spec.hidden_from_screen_share);
  }
}

TEST(CoachHud, AWindowThatCannotBeBuiltIsTheError) {
  FakeShell shell;
  shell.fail_label("copilot-hud");
  const auto opened = desktop_windows::commands::open_copilot_hud(shell);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "Could not open the Coach HUD: cannot build copilot-hud");
}

TEST(ScreenShare, WithoutThePlatformsFormEveryWindowStaysAsItWas) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(labelled("main")));
  ASSERT_TRUE(desktop_windows::commands::open_copilot_hud(shell));
  const auto before = shell.calls();
  desktop_windows::commands::apply_screen_share_hidden(shell, false);
  desktop_windows::commands::apply_screen_share_hidden(shell, true);
  EXPECT_EQ(shell.calls(), before);
  EXPECT_TRUE(shell.window("copilot-hud")->spec.hidden_from_screen_share) << "the HUD stays kept as it was built";
  EXPECT_FALSE(shell.can_hide_from_screen_share());
}

}  // namespace
}  // namespace orvane::desktop_windows
