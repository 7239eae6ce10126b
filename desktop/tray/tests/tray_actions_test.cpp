// The tray's actions by entry id over an in-memory shell: what Stop stops and how its
// labels come back, the screen-share entry and its setting (never saved over a file
// that does not read), the calendar entries' links, the way out, and the pill.
#include "orvane/desktop_tray/tray_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/platform_test_support/opener_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_tray::main {
namespace {

using desktop_test_support::FakeShell;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tray with its entries and notices recorded; slow work runs inline.
struct Rig {
  test_support::TempDir home;
  FakeShell shell;
  platform::FakeOpener opener;
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  desktop_main::commands::QuitState quit_state;
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, bool, std::less<>> enabled;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::string> stopped;
  std::vector<std::string> opened_paths;
  int indicator_refreshes = 0;
  bool other_process_records = false;

  TrayActionServices services() {
    TrayActionServices s;
    s.shell = [this] { return &shell; };
    s.state = state;
    s.quit.state = &quit_state;
    s.quit.recording_running = [] { return false; };
    s.set_entry_text = [this](std::string_view id, std::string_view text) { texts[std::string(id)] = text; };
    s.set_entry_enabled = [this](std::string_view id, bool on) { enabled[std::string(id)] = on; };
    s.notify = [this](std::string_view title, std::string_view body) { notices.emplace_back(title, body); };
    s.open_link = [this](std::string_view link) -> Done {
      if (auto opened = desktop_state::open_link(&opener, link); !opened)
        return std::unexpected(TrayError::Refused{opened.error().text()});
      return {};
    };
    s.open_path = [this](const std::filesystem::path& p) -> Done {
      opened_paths.push_back(p.string());
      return {};
    };
    s.settings = std::make_shared<const desktop_state::Settings>(home.path() / "config.toml");
    s.recording_running = [this] { return other_process_records; };
    const auto stopper = [this](std::string what) {
      return [this, what]() -> Done {
        stopped.push_back(what);
        return {};
      };
    };
    s.request_recording_stop = stopper("recording");
    s.stop_live_transcript = stopper("live");
    s.stop_dictation = stopper("dictation");
    s.stop_copilot_surface = stopper("coach");
    s.refresh_capture_indicators = [this] { ++indicator_refreshes; };
    s.recording_pid_path = [this] { return home.path() / "recording.pid"; };
    s.spawn = [](std::function<void()> body) { body(); };
    return s;
  }
};

TEST(TrayStop, StopsTheFirstThatRunsAndOnlyThat) {
  struct Case {
    std::string_view name;
    bool recording, live, dictation, voice, coach;
    std::optional<std::string> stops;
  };
  const Case cases[] = {
      {"everything", true, true, true, true, true, "recording"},
      {"live over dictation", false, true, true, false, true, "live"},
      {"dictation over the coach", false, false, true, false, true, "dictation"},
      {"the coach alone", false, false, false, false, true, "coach"},
      {"the coach beside a voice session", false, false, false, true, true, std::nullopt},
      {"a voice session alone", false, false, false, true, false, std::nullopt},
      {"nothing", false, false, false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Rig rig;
    rig.state->recording_active->store(c.recording);
    rig.state->live_transcript_active->store(c.live);
    rig.state->dictation_active->store(c.dictation);
    rig.state->voice_session_active->store(c.voice);
    rig.state->coach_active->store(c.coach);
    on_tray_menu_event("stop", rig.services());
    if (!c.stops) {
      EXPECT_TRUE(rig.stopped.empty());
      EXPECT_TRUE(rig.texts.empty());
      EXPECT_TRUE(rig.notices.empty());
      EXPECT_EQ(rig.indicator_refreshes, 0);
      continue;
    }
    ASSERT_EQ(rig.stopped, std::vector<std::string>{*c.stops});
    EXPECT_EQ(rig.enabled.at("stop"), false);
    EXPECT_EQ(rig.texts.at("quick-thought"), "Quick Thought");
    // No recording.pid here: the labels come back at once.
    EXPECT_EQ(rig.texts.at("record"), "Start Recording");
    EXPECT_GE(rig.indicator_refreshes, 1);
  }
}

TEST(TrayStop, AStopThatFailsChangesNothing) {
  Rig rig;
  rig.state->dictation_active->store(true);
  auto services = rig.services();
  services.stop_dictation = []() -> Done { return std::unexpected(TrayError::Refused{"not dictating"}); };
  on_tray_menu_event("stop", services);
  EXPECT_TRUE(rig.texts.empty());
  EXPECT_TRUE(rig.enabled.empty());
  EXPECT_TRUE(rig.notices.empty());
}

// The labels wait for the stopped recording's pid file, on a clock the test moves.
TEST(TrayStop, LabelsComeBackWhenTheRecordingsPidFileGoesAndNotAfterTwoMinutes) {
  for (const int polls_until_gone : {3, -1}) {
    SCOPED_TRACE(polls_until_gone);
    Rig rig;
    const auto pid = rig.home.path() / "recording.pid";
    std::ofstream(pid) << "4242\n";
    auto services = rig.services();
    auto clock = std::chrono::steady_clock::time_point{};
    int polls = 0;
    services.now = [&] { return clock; };
    services.sleep = [&](std::chrono::milliseconds d) {
      clock += d;
      if (++polls == polls_until_gone) std::filesystem::remove(pid);
    };
    rig.other_process_records = true;
    on_tray_menu_event("stop", services);
    EXPECT_EQ(rig.stopped, std::vector<std::string>{"recording"});
    if (polls_until_gone > 0) {
      EXPECT_EQ(polls, polls_until_gone);
      EXPECT_EQ(rig.texts.at("record"), "Start Recording");
      EXPECT_EQ(rig.indicator_refreshes, 2);
    } else {
      EXPECT_EQ(polls, 480);  // every 250 ms for 120 s
      EXPECT_EQ(clock - std::chrono::steady_clock::time_point{}, 120s);
      EXPECT_EQ(rig.texts.at("record"), "Stopping...");
      EXPECT_EQ(rig.indicator_refreshes, 1);
    }
  }
}

// Nor while a sensitive meeting runs: nothing records beside one.
TEST(TrayRecord, StartsFromThePageUnlessARecordingOrASensitiveMeetingRunsAnywhere) {
  for (const bool elsewhere : {false, true}) {
    for (const bool sensitive : {false, true}) {
      Rig rig;
      rig.other_process_records = elsewhere;
      auto services = rig.services();
      services.sensitive_active = [sensitive] { return sensitive; };
      on_tray_menu_event("record", services);
      const bool asked = !elsewhere && !sensitive;
      EXPECT_EQ(rig.shell.has_window("main"), asked);
      EXPECT_EQ(rig.shell.emitted().size(), asked ? 1u : 0u);
      if (asked) {
        EXPECT_EQ(rig.shell.emitted()[0].event, "recording:start-requested");
        EXPECT_EQ(rig.shell.emitted()[0].payload, "{}");
      }
    }
  }
}

TEST(TrayScreenShare, TheEntrySaysLinuxCannotAndIsDisabled) {
  struct Case {
    bool hidden, can_hide;
    desktop_state::main::EntryState entry;
  };
  const Case cases[] = {
      {true, false, {"Hide from Screen Sharing (not available on Linux)", false}},
      {false, false, {"Hide from Screen Sharing (not available on Linux)", false}},
      {true, true, {"Hide from Screen Sharing ✓", true}},
      {false, true, {"Hide from Screen Sharing", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_share_entry(c.hidden, c.can_hide), c.entry);
}

TEST(TrayScreenShare, TogglingTwiceKeepsTheSettingAndTheRestOfTheFile) {
  Rig rig;
  const auto path = rig.home.path() / "config.toml";
  const std::string original = "# mine\n[privacy]\nhide_from_screen_share = true  # keep\n";
  std::ofstream(path) << original;
  rig.state->hide_from_screen_share->store(true);
  on_tray_menu_event("screen-share-toggle", rig.services());
  EXPECT_FALSE(rig.state->hide_from_screen_share->load());
  auto saved = config::Config::load_strict_from(path);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->privacy.hide_from_screen_share);
  EXPECT_NE(read_file(path).find("# mine"), std::string::npos);
  EXPECT_EQ(rig.texts.at("screen-share-toggle"), "Hide from Screen Sharing (not available on Linux)");
  EXPECT_FALSE(rig.enabled.at("screen-share-toggle"));

  on_tray_menu_event("screen-share-toggle", rig.services());
  EXPECT_TRUE(rig.state->hide_from_screen_share->load());
  EXPECT_TRUE(config::Config::load_strict_from(path)->privacy.hide_from_screen_share);
}

// A settings file that does not read is refused, not replaced by the defaults plus
// this one change.
TEST(TrayScreenShare, AMalformedSettingsFileIsLeftByteForByte) {
  Rig rig;
  const auto path = rig.home.path() / "config.toml";
  const std::string malformed = "[privacy]\nhide_from_screen_share = tru\n[summarization]\nengine = \"ollama\"\n";
  std::ofstream(path) << malformed;
  testing::internal::CaptureStderr();
  on_tray_menu_event("screen-share-toggle", rig.services());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(path), malformed);
  EXPECT_NE(err.find("[privacy] failed to save screen-share setting: "), std::string::npos) << err;
  EXPECT_NE(err.find(config::Config::load_strict_from(path).error().message()), std::string::npos) << err;
}

calendar::CalendarEvent event_with(std::optional<std::string> url) {
  calendar::CalendarEvent event;
  event.id = "e1";
  event.title = "Planning";
  event.start = "2026-12-28 10:00";
  event.url = std::move(url);
  return event;
}

TEST(TrayCalendarEntries, EntriesActOnTheEventStillInTheSection) {
  struct Case {
    std::string_view id;
    std::optional<std::string> url;
    bool record_fails;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> notices;
    std::size_t recordings;
  };
  const std::string room = "https://acme.zoom.us/j/123456789";
  const Case cases[] = {
      {"calendar-join-k1", room, false, {room}, {}, 0},
      {"calendar-join-k1", std::nullopt, false, {}, {}, 0},
      {"calendar-join-k1",
       "javascript:alert(1)",
       false,
       {},
       {{"Couldn’t open the meeting link", std::string(desktop_state::link_refused)}},
       0},
      {"calendar-join-k1",
       "zoommtg://zoom.us/join?confno=1",
       false,
       {},
       {{"Couldn’t open the meeting link", std::string(desktop_state::link_refused)}},
       0},
      {"calendar-join-gone", room, false, {}, {}, 0},
      {"calendar-record-k1", std::nullopt, false, {}, {}, 1},
      {"calendar-record-k1", room, true, {}, {{"Couldn’t start recording", "no microphone"}}, 0},
      {"calendar-join_and_record-k1", room, false, {room}, {}, 1},
      {"calendar-join_and_record-k1",
       "file:///etc/passwd",
       false,
       {},
       {{"Couldn’t open the meeting link", std::string(desktop_state::link_refused)}},
       0},
      {"calendar-join_and_record-k1",
       room,
       true,
       {room},
       {{"Meeting opened, but recording couldn’t be requested", "no microphone"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.url.value_or("(none)")));
    Rig rig;
    auto services = rig.services();
    std::size_t recordings = 0;
    services.calendar_event = [&](std::string_view key) -> std::optional<calendar::CalendarEvent> {
      if (key != "k1") return std::nullopt;
      return event_with(c.url);
    };
    services.start_recording_from_reminder = [&](const calendar::CalendarEvent&) -> Done {
      if (c.record_fails) return std::unexpected(TrayError::Refused{"no microphone"});
      ++recordings;
      return {};
    };
    on_tray_menu_event(c.id, services);
    EXPECT_EQ(rig.opener.opened(), c.opened);
    EXPECT_EQ(rig.notices, c.notices);
    EXPECT_EQ(recordings, c.recordings);
  }
}

TEST(TrayCalendarEntries, NotesOpenTheMainWindowOnTheEvent) {
  Rig rig;
  auto services = rig.services();
  services.calendar_event = [](std::string_view) { return std::optional(event_with(std::nullopt)); };
  on_tray_menu_event("calendar-notes-k1", services);
  ASSERT_TRUE(rig.shell.window("main"));
  ASSERT_EQ(rig.shell.emitted().size(), 1u);
  EXPECT_EQ(rig.shell.emitted()[0].event, "calendar:open-notes");
  EXPECT_NE(rig.shell.emitted()[0].payload.find("\"title\":\"Planning\""), std::string::npos);
}

TEST(TrayQuit, QuitEndsTheProgramThroughTheGracefulPath) {
  Rig rig;
  int coach_stops = 0;
  auto services = rig.services();
  services.quit.stop_coach = [&] { ++coach_stops; };
  on_tray_menu_event("quit", services);
  EXPECT_EQ(rig.shell.exit_code(), 0);
  EXPECT_EQ(coach_stops, 1);
  EXPECT_TRUE(rig.quit_state.in_progress.load());
}

TEST(TrayEntries, TheOtherEntriesNotifyWhatTheyDid) {
  Rig rig;
  auto services = rig.services();
  bool muted = false;
  bool sensitive_on = false;
  services.toggle_mic_mute = [&]() -> std::expected<bool, IoError> { return muted = !muted; };
  services.sensitive_active = [&] { return sensitive_on; };
  services.sensitive_start = [&]() -> std::expected<std::optional<std::string>, TrayError> {
    sensitive_on = true;
    return std::nullopt;
  };
  services.sensitive_stop = []() -> Done { return std::unexpected(TrayError::Refused{"Pellum config could not be read"}); };
  services.paste_meeting_section = [](std::string_view section,
                                      std::optional<desktop_dictation::commands::PasteTarget>) -> Message {
    if (section == "summary") return "Pasted into Editor";
    return std::unexpected(TrayError::Refused{"No transcript yet"});
  };
  for (std::string_view id : {"mic-mute-toggle", "sensitive", "sensitive", "paste-summary", "paste-transcript",
                              "mic-mute-toggle", "no-such-entry"})
    on_tray_menu_event(id, services);
  EXPECT_EQ(rig.texts.at("mic-mute-toggle"), "Mute My Mic (Recording Only)");
  EXPECT_EQ(rig.texts.at("sensitive"), "Stop Sensitive Meeting");
  // The start reached the entries at once (Start Recording goes off); the refused stop changed nothing.
  EXPECT_EQ(rig.indicator_refreshes, 1);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Sensitive meeting started", "Sensitive meeting"},
      {"Sensitive meeting", "Pellum config could not be read"},
      {"Your latest notes", "Pasted into Editor"},
      {"Couldn’t copy your latest transcript", "No transcript yet"},
  };
  EXPECT_EQ(rig.notices, want);
}

// A quick thought the tray could not start says why in a notice: the status never
// carries a refusal.
TEST(TrayEntries, ARefusedQuickThoughtSaysWhy) {
  Rig rig;
  auto services = rig.services();
  services.start_quick_thought = []() -> Done {
    return std::unexpected(TrayError::Refused{"Live transcript in progress \u2014 stop it first"});
  };
  ::testing::internal::CaptureStderr();
  on_tray_menu_event("quick-thought", services);
  (void)::testing::internal::GetCapturedStderr();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Quick Thought", "Live transcript in progress \u2014 stop it first"}};
  EXPECT_EQ(rig.notices, want);
  EXPECT_EQ(rig.texts.at("quick-thought"), "Quick Thought");
}

TEST(TrayEntries, TheMeetingsFolderOpensFromTheSettings) {
  Rig rig;
  std::ofstream(rig.home.path() / "config.toml") << "output_dir = \"" << (rig.home.path() / "Meetings").string()
                                                 << "\"\n";
  on_tray_menu_event("list", rig.services());
  EXPECT_EQ(rig.opened_paths, std::vector<std::string>{(rig.home.path() / "Meetings").string()});
  auto services = rig.services();
  services.open_path = [](const std::filesystem::path&) -> Done { return std::unexpected(TrayError::Refused{"xdg-open is missing"}); };
  on_tray_menu_event("list", services);
  EXPECT_EQ(rig.notices, (std::vector<std::pair<std::string, std::string>>{
                             {"Couldn’t open your meetings folder", "Try again from the menu."}}));
}

TEST(RecordingPill, SettingsAndPopoverOpenWhatTheyShouldAndNothingElseIsAnAction) {
  struct Case {
    std::string_view action;
    bool libreta_open;
    bool has_popover;
    std::string_view opened;  // "libreta", "popover", "main"
  };
  const Case cases[] = {
      {"popover", true, true, "libreta"},
      {"popover", false, true, "popover"},
      {"popover", false, false, "main"},
      {"settings", true, true, "main"},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    std::string opened;
    PillServices services;
    services.shell = [&] { return &shell; };
    services.libreta_folded = [&] { return c.libreta_open; };
    services.open_libreta_window = [&] { opened = "libreta"; };
    if (c.has_popover) services.open_menubar_window = [&] { opened = "popover"; };
    ASSERT_TRUE(cmd_recording_pill_action(c.action, services)) << c.action;
    if (shell.has_window("main")) opened = "main";
    EXPECT_EQ(opened, c.opened) << c.action;
    if (c.action == "settings") {
      ASSERT_EQ(shell.emitted().size(), 1u);
      EXPECT_EQ(shell.emitted()[0].event, "orvane://show-settings");
    }
  }
  const auto refused = cmd_recording_pill_action("Popover", PillServices{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Unknown pill action: Popover");
}

TEST(ExitCleanup, StopsTheWatcherAsksTheCoachToStopAndEndsEveryTerminal) {
  for (const bool coach : {true, false}) {
    SCOPED_TRACE(coach);
    auto state = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
    state->coach_active->store(coach);
    state->terminal_sessions->with([](desktop_state::pty::SessionTable& sessions) {
      sessions.try_emplace("pty-1");
      sessions.try_emplace("pty-2");
    });
    auto watcher = std::make_shared<desktop_state::Guarded<desktop_state::MobileWatcher>>(
        desktop_state::MobileWatcher{std::make_shared<std::atomic<bool>>(false), true});
    int stop_markers = 0;
    std::vector<std::string> killed;
    ExitCleanupServices services{state, watcher, [&]() -> Done {
                                   ++stop_markers;
                                   return std::unexpected(TrayError::Refused{"read-only data directory"});
                                 },
                                 [&](const std::string& id) { killed.push_back(id); }};
    stop_coach_on_exit(services);
    EXPECT_TRUE(watcher->get().stop->load());
    EXPECT_EQ(state->coach_stopping->load(), coach);
    EXPECT_EQ(stop_markers, coach ? 1 : 0);
    EXPECT_EQ(killed, (std::vector<std::string>{"pty-1", "pty-2"}));
    EXPECT_TRUE(state->terminal_sessions->with(
        [](const desktop_state::pty::SessionTable& sessions) { return sessions.empty(); }));
  }
}

}  // namespace
}  // namespace orvane::desktop_tray::main
