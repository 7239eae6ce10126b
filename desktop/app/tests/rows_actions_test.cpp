// The reminder window's and the recording pill's rows as the program binds them, called
// the way the pages call them: their readers, their answers and what they leave behind.
// No link here reaches the desktop's real opener: the one that passes the check would.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvane/desktop_call_prompts/meeting_reminder_rows.hpp"
#include "orvane/desktop_call_prompts/meeting_reminders.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/desktop_state/pty.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/desktop_tray/pill_action_rows.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "actions.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/notification_service.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {
namespace {

namespace dd = desktop_dispatch;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;

nlohmann::json args(std::uint64_t token, std::string_view action) {
  return nlohmann::json{{"token", token}, {"action", action}};
}

std::string quoted(std::string_view text) { return nlohmann::json(text).dump(); }

struct Program {
  FakeShell shell;
  StartedApp app;
  desktop_main::setup::SetupServices setup;
  desktop_windows::main::EventServices events;
  dd::Rows rows;
  dd::Managed managed;

  Program() {
    app.managed = desktop_state::make_managed_values(desktop_state::make_app_state({}, {}, {}));
    const RowServices services{[this] { return &shell; }, app, setup, events};
    desktop_call_prompts::commands::bind_meeting_reminder_rows(rows, reminder_action_services(services));
    desktop_tray::main::bind_pill_action_rows(rows, pill_services(services));
  }
};

calendar::CalendarEvent meeting(std::string url) {
  calendar::CalendarEvent event;
  event.id = "evt-9";
  event.title = "Design review";
  event.start = "2026-12-28 15:00";
  event.url = std::move(url);
  return event;
}

TEST(ActionRows, TheReminderWindowsActionsAnswerThePage) {
  Program p;
  FakeInvoke invoke(p.rows, dd::Grants::built_in(), p.managed);
  auto& reminders = desktop_call_prompts::call_prompt::process_reminders();
  ASSERT_TRUE(p.shell.create_window({.label = "meeting-prompt", .page = "meeting-prompt.html"}));

  struct Case {
    std::string url;
    std::string_view action;
    bool ok;
    std::string answer;
    bool pending_after;
  };
  const Case cases[] = {
      {"javascript:alert(1)", "join", false, quoted(desktop_state::link_refused), true},
      {"zoommtg://zoom.us/join?confno=1", "join-record", false, quoted(desktop_state::link_refused), true},
      {"https://acme.zoom.us/j/1", "dismiss", false, quoted("Unknown reminder action."), true},
      // The program's own start refuses an event without an end: the answer carries why.
      {"https://acme.zoom.us/j/1", "record", true,
       R"({"linkOpened":false,"recordingStarted":false,)"
       R"("recordingError":"The selected calendar event needs a valid end time."})",
       true},
      {"https://acme.zoom.us/j/1", "notes", true,
       R"({"linkOpened":false,"recordingStarted":false,"recordingError":null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.url);
    const auto token = reminders.make_pending(meeting(c.url));
    const auto answer = invoke.answer("cmd_meeting_prompt_action", args(token, c.action), "meeting-prompt");
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.answer);
    EXPECT_EQ(reminders.pending_token() == token, c.pending_after);
  }
  // "notes" showed the main window, told its page and closed the reminder.
  EXPECT_TRUE(p.shell.has_window("main"));
  EXPECT_FALSE(p.shell.has_window("meeting-prompt"));
  ASSERT_FALSE(p.shell.emitted().empty());
  EXPECT_EQ(p.shell.emitted().back().event, "calendar:open-notes");

  const auto stale = invoke.answer("cmd_meeting_prompt_action", args(1, "notes"), "meeting-prompt");
  EXPECT_EQ(stale.json, quoted("This reminder is no longer current."));
  const auto missing = invoke.answer("cmd_meeting_prompt_action", nlohmann::json{{"action", "notes"}}, "meeting-prompt");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, quoted("invalid args `token` for command `cmd_meeting_prompt_action`: command "
                                 "cmd_meeting_prompt_action missing required key token"));
}

TEST(ActionRows, TheRecordingPillsButtons) {
  Program p;
  FakeInvoke invoke(p.rows, dd::Grants::built_in(), p.managed);
  const auto refused = invoke.answer("cmd_recording_pill_action", nlohmann::json{{"action", "Popover"}}, "recording-pill");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, quoted("Unknown pill action: Popover"));
  const auto settings = invoke.answer("cmd_recording_pill_action", nlohmann::json{{"action", "settings"}}, "recording-pill");
  EXPECT_TRUE(settings.ok);
  EXPECT_EQ(settings.json, "null");
  EXPECT_TRUE(p.shell.has_window("main"));
  EXPECT_EQ(p.shell.emitted().back().event, "orvane://show-settings");
}

// A home of its own for the program's services: its data directory and settings file.
struct ProgramHome {
  test_support::TempDir dir;
  test_support::ScopedEnv home{"HOME", dir.path().string()};
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir.path() / "data").string()};
  test_support::ScopedEnv orvane{"ORVANE_HOME", (dir.path() / "data").string()};
  test_support::ScopedEnv config{"ORVANE_CONFIG_PATH", (dir.path() / "config.toml").string()};
  ProgramHome() { std::filesystem::create_directories(dir.path() / "data"); }
};

// The tray's actions over the program's own services, in a home of their own: the
// settings file the program reads, a sensitive meeting through the core, and Quit.
TEST(ActionRows, TheTraysActionsReachTheProgramsSettingsAndWayOut) {
  const ProgramHome home;
  Program p;
  p.events.quit = desktop_main::commands::quit_services_for(p.app.managed.state->recording_active,
                                                            p.app.managed.state->recording_stop_requested);
  desktop_main::commands::QuitState quit_state;
  p.events.quit.state = &quit_state;
  auto services = tray_action_services(RowServices{[&p] { return &p.shell; }, p.app, p.setup, p.events});
  std::vector<std::pair<std::string, std::string>> notices;
  services.notify = [&](std::string_view title, std::string_view body) { notices.emplace_back(title, body); };
  std::map<std::string, std::string, std::less<>> texts;
  services.set_entry_text = [&](std::string_view id, std::string_view text) { texts[std::string(id)] = text; };

  p.app.managed.state->hide_from_screen_share->store(true);
  desktop_tray::main::on_tray_menu_event("screen-share-toggle", services);
  auto saved = config::Config::load_strict_from(home.dir.path() / "config.toml");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->privacy.hide_from_screen_share);

  desktop_tray::main::on_tray_menu_event("sensitive", services);
  EXPECT_EQ(texts["sensitive"], "Stop Sensitive Meeting");
  desktop_tray::main::on_tray_menu_event("sensitive", services);
  EXPECT_EQ(texts["sensitive"], "Sensitive Meeting");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (std::pair<std::string, std::string>{"Sensitive meeting started", "Sensitive meeting"}));
  EXPECT_EQ(notices[1].first, "Sensitive meeting saved");

  desktop_tray::main::on_tray_menu_event("quit", services);
  EXPECT_EQ(p.shell.exit_code(), 0);
}

// The tray's notices, posted one after another while the notification service is slow to
// answer, go through the program's one sender: none reaches the service before the one
// posted ahead of it was answered, so they show in the order posted, and posting never
// waits for the service.
TEST(ActionRows, TheTraysNoticesReachTheServiceInTurnThroughOneSender) {
  const test_support::DbusSession bus;
  test_support::NotificationService service;
  ASSERT_TRUE(service.owned());
  Program p;
  const auto services = tray_action_services(RowServices{[&p] { return &p.shell; }, p.app, p.setup, p.events});
  service.hold_answers(true);
  const std::vector<std::string> titles = {"Sensitive meeting started", "Sensitive meeting saved", "Recording saved"};
  for (const std::string& title : titles) services.notify(title, "Body.");
  const auto received = [&](std::size_t count) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         service.received().size() < count; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      if (std::chrono::steady_clock::now() > until) return false;
    return true;
  };
  for (std::size_t sent = 1; sent <= titles.size(); ++sent) {
    ASSERT_TRUE(received(sent)) << sent;
    // A notice of a sender of its own would come meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(service.received().size(), sent) << "sent before the one ahead of it was answered";
    service.answer_held();
  }
  service.hold_answers(false);
  std::vector<std::string> shown;
  for (const auto& notice : service.received()) {
    shown.push_back(notice.title);
    EXPECT_EQ(notice.unanswered_before, 0u) << notice.title;
  }
  EXPECT_EQ(shown, titles);
  EXPECT_TRUE(p.shell.messages().empty());
}

TEST(ActionRows, TheTraysAssistantEntryStartsTheSessionOrSaysWhyNot) {
  const ProgramHome home;
  config::Config config;
  config.output_dir = home.dir.path() / "meetings";
  config.assistant.agent = "pellum-no-such-agent";
  ASSERT_TRUE(config.save_to(home.dir.path() / "config.toml"));
  Program p;
  auto services = tray_action_services(RowServices{[&p] { return &p.shell; }, p.app, p.setup, p.events});
  std::vector<std::pair<std::string, std::string>> notices;
  services.notify = [&](std::string_view title, std::string_view body) { notices.emplace_back(title, body); };
  services.spawn = [](std::function<void()> body) { body(); };
  auto& sessions = *p.app.managed.state->terminal_sessions;

  desktop_tray::main::on_tray_menu_event("assistant", services);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "AI Assistant");
  EXPECT_TRUE(notices[0].second.starts_with("'pellum-no-such-agent' was not found")) << notices[0].second;
  EXPECT_TRUE(sessions.with([](const desktop_state::pty::SessionTable& t) { return t.empty(); }));

  config.assistant.agent = "/bin/sh";
  config.assistant.agent_args = {"-c", "exec sleep 30"};
  ASSERT_TRUE(config.save_to(home.dir.path() / "config.toml"));
  desktop_tray::main::on_tray_menu_event("assistant", services);
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(sessions.with([](const desktop_state::pty::SessionTable& t) {
    return desktop_state::pty::session_title(t, "assistant");
  }),
            "Pellum Assistant");
  // The terminal page opens the gate its output waits behind, as its window does when
  // it loads: the reader then meets the end and is joined, never left waiting to emit
  // into this test's shell after the test has ended.
  p.app.terminal_page_gate->open();
  desktop_state::pty::remove_and_kill(*p.app.managed.state->terminal_sessions, "assistant");
}

}  // namespace
}  // namespace orvane::desktop_app
