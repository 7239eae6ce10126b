// The call prompt over a test clock and a fake shell: the 30-second session rule, the
// handled keys, retire and withdraw, the page's commands with a stale session, the
// ignore-app settings write, the confirmation, and the floating window's place and
// manners.
#include "orvane/desktop_call_prompts/call_prompt.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_call_prompts/meeting_reminders.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_call_prompts {

using desktop_state::MonitorArea;
using desktop_test_support::FakeShell;

namespace {

namespace fs = std::filesystem;
namespace cd = call_detect;
namespace cp = call_prompt;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::write_text;

cd::CallPrompt zoom_call(std::optional<std::string> key = std::nullopt) {
  return {"Zoom", "zoom.us", std::move(key), std::nullopt};
}

struct PromptRig : ::testing::Test {
  test_support::TempDir tmp;
  fs::path config = tmp / "config.toml";
  desktop_state::Guarded<cd::CallPromptState> prompts;
  FakeShell shell;
  FakeShell* active = &shell;
  std::size_t seen = 0;  // events before this many are forgotten
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  cd::PromptClock::time_point now = cd::PromptClock::time_point{} + 1000h;
  cd::PromptHost host;

  PromptRig() {
    host.prompts = &prompts;
    host.shell = [this]() -> desktop_state::Shell* { return active; };
    host.state = state;
    host.settings = std::make_shared<const desktop_state::Settings>(config);
    host.now = [this] { return now; };
  }
  cd::CallPromptView view() { return cp::prompt_state(host); }
  std::string session() { return view().session_id; }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    const auto sent = shell.emitted();
    for (std::size_t i = seen; i < sent.size(); ++i) out.push_back(sent[i].event);
    return out;
  }
  void forget_events() { seen = shell.emitted().size(); }
};

TEST(CallPromptRecords, ViewAndConfirmationJson) {
  cd::CallPromptState state;
  EXPECT_EQ(json::dump(json::write(cd::prompt_view(state))),
            R"({"revision":0,"sessionId":"","appName":"","processName":"","generic":false,"ignorable":false,)"
            R"("eventTitle":null,"visible":false})");
  state.prompt = cd::CallPrompt{"Something", "something-else", std::nullopt, std::nullopt};
  state.session_id = 12;
  state.offered = true;
  EXPECT_EQ(json::dump(json::write(cd::prompt_view(state))),
            R"({"revision":0,"sessionId":"12","appName":"Something","processName":"something-else","generic":true,)"
            R"("ignorable":true,"eventTitle":null,"visible":true})");
  const struct {
    const char* process;
    bool generic;
  } apps[] = {{"zoom.us", false}, {"google-meet", false}, {"teams-web", false}, {"obs", true}};
  for (const auto& app : apps) {
    state.prompt->process_name = app.process;
    EXPECT_EQ(cd::prompt_view(state).generic, app.generic) << app.process;
  }
  state.pending_confirmation = cd::CallConsentRequest{"req-1", "Say you record."};
  EXPECT_FALSE(cd::prompt_view(state).visible);
  EXPECT_EQ(json::dump(json::write(*state.pending_confirmation)),
            R"({"requestId":"req-1","disclosure":"Say you record.","intent":"call","source":"call_detect",)"
            R"("allowDegraded":false,"calendarEvent":null,"title":null})");
}

// A call recorded and gone is over: the same app's next call is offered however soon it
// comes, where a call that only dropped out keeps its session.
TEST_F(PromptRig, TheSameAppWithinThirtySecondsOfAHideKeepsItsSession) {
  const struct {
    const char* what;
    bool recorded;  // a recording took the session before the call went
    std::optional<cd::PromptClock::duration> hidden_for;  // none: the call never went
    cd::CallPrompt again;
    bool same_session;
  } cases[] = {
      {"25 s after a recorded call ended", true, 25s, zoom_call(), false},
      {"1 s after a recorded call ended", true, 1s, zoom_call(), false},
      {"a recorded call that goes on", true, std::nullopt, zoom_call(), true},
      {"29 s later", false, 29s, zoom_call(), true},
      {"30 s later", false, 30s, zoom_call(), false},
      {"another app", false, 1s, {"Teams", "MSTeams", std::nullopt, std::nullopt}, false},
      {"a key where there was none", false, 1s, zoom_call("zoom:1"), true},
  };
  for (const auto& c : cases) {
    prompts.set({});
    ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call(), false)) << c.what;
    const std::string first = session();
    if (c.recorded) cd::retire_call_prompt(host);
    if (c.hidden_for) {
      cd::withdraw_call_prompt(host, false);
      EXPECT_FALSE(view().visible) << c.what;
      now += *c.hidden_for;
    }
    EXPECT_EQ(cd::offer_call_prompt(host, c.again, false), !c.recorded || !c.same_session) << c.what;
    EXPECT_EQ(session() == first, c.same_session) << c.what;
  }
  // A dismissal stays in force when the call comes back within 30 s, and lapses after.
  ASSERT_TRUE(cp::cmd_call_prompt_dismiss(host, session()));
  cd::withdraw_call_prompt(host, false);
  now += 10s;
  EXPECT_FALSE(cd::offer_call_prompt(host, zoom_call(), false));
  cd::withdraw_call_prompt(host, false);
  now += 30s;
  EXPECT_TRUE(cd::offer_call_prompt(host, zoom_call(), false));
}

TEST_F(PromptRig, TheRevisionMovesOnlyWithTheViewAndEachChangeIsSentAfterTheLock) {
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call(), false));
  EXPECT_EQ(view().revision, 1u);
  // The same offer again changes nothing the page shows.
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call(), false));
  EXPECT_EQ(view().revision, 1u);
  EXPECT_EQ(events(), std::vector<std::string>{"call:prompt"});
  // Another name for the same app is shown.
  ASSERT_TRUE(cd::offer_call_prompt(host, {"Zoom Workplace", "zoom.us", std::nullopt, std::nullopt}, false));
  EXPECT_EQ(view().revision, 2u);
  EXPECT_EQ(view().app_name, "Zoom Workplace");
  // A suppressed offer comes up dismissed.
  EXPECT_FALSE(cd::offer_call_prompt(host, {"Teams", "MSTeams", std::nullopt, std::nullopt}, true));
  EXPECT_EQ(view().app_name, "Teams");
  prompts.with([](cd::CallPromptState& s) { s.revision = std::numeric_limits<std::uint64_t>::max(); });
  cd::withdraw_call_prompt(host, true);
  EXPECT_EQ(view().revision, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(view().session_id, "");
}

TEST_F(PromptRig, AHandledMeetingKeyComesUpDismissed) {
  const struct {
    const char* what;
    void (*handle)(cd::PromptHost&, const std::string&);
  } cases[] = {
      {"dismissed", [](cd::PromptHost& h, const std::string& s) { ASSERT_TRUE(cp::cmd_call_prompt_dismiss(h, s)); }},
      {"retired by a recording", [](cd::PromptHost& h, const std::string&) { cd::retire_call_prompt(h); }},
  };
  for (const auto& c : cases) {
    prompts.set({});
    ASSERT_TRUE(cd::offer_call_prompt(host, {"Google Meet", "google-meet", "meet:abc-defg-hij", std::nullopt}, false));
    c.handle(host, session());
    cd::withdraw_call_prompt(host, true);
    EXPECT_FALSE(cd::offer_call_prompt(host, {"Google Meet", "google-meet", "meet:abc-defg-hij", std::nullopt}, false))
        << c.what;
    EXPECT_NE(view().session_id, "") << c.what;
    // Another room of the same app is a new offer.
    EXPECT_TRUE(cd::offer_call_prompt(host, {"Google Meet", "google-meet", "meet:xyz-abcd-xyz", std::nullopt}, false))
        << c.what;
  }
  // A room the meeting reminder already dealt with is not offered either.
  cd::process_handled_rooms().take_meeting_prompt("zoom:424242");
  EXPECT_FALSE(cd::offer_call_prompt(host, zoom_call("zoom:424242"), false));
  EXPECT_TRUE(cd::prompt_key_handled("zoom:424242"));
  EXPECT_FALSE(cd::prompt_key_handled("zoom:4242"));
}

TEST_F(PromptRig, RetireWithNothingToRetireOnlyQueuesTheWindow) {
  cd::retire_call_prompt(host);
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_EQ(view().revision, 0u);
  shell.run_posted();
  EXPECT_FALSE(shell.has_window("call-prompt"));
  EXPECT_FALSE(shell.called("create call-prompt"));

  // A confirmation alone is dropped by a retire, and that is a change.
  prompts.with([](cd::CallPromptState& s) { s.pending_confirmation = cd::CallConsentRequest{"req-1"}; });
  cd::retire_call_prompt(host);
  EXPECT_EQ(view().revision, 1u);
  EXPECT_EQ(events(), std::vector<std::string>{"call:prompt"});
}

TEST_F(PromptRig, DismissNeedsTheCurrentOfferedSession) {
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call(), false));
  const std::string current = session();
  const std::string stale = std::to_string(std::stoull(current) - 1);
  EXPECT_EQ(cp::cmd_call_prompt_dismiss(host, stale).error().text(), "This detected call is no longer current.");
  EXPECT_EQ(cp::cmd_call_prompt_dismiss(host, "0" + current).error().text(),
            "This detected call is no longer current.");
  cd::withdraw_call_prompt(host, false);
  EXPECT_EQ(cp::cmd_call_prompt_dismiss(host, current).error().text(), "This detected call is no longer current.");
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call(), false));
  const auto before = view().revision;
  forget_events();

  auto first = cp::cmd_call_prompt_dismiss(host, current);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->visible);
  EXPECT_EQ(first->revision, before + 1);
  auto second = cp::cmd_call_prompt_dismiss(host, current);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->revision, before + 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"call:prompt", "call:cleared", "call:prompt", "call:cleared"}));
}

struct IgnoreApp : PromptRig {
  std::string offer(std::string app) {
    cd::offer_call_prompt(host, {std::move(app), "some-chat", std::nullopt, std::nullopt}, false);
    forget_events();
    return session();
  }
  std::vector<std::string> ignored() { return config::Config::load_from(config).call_detection.ignored_apps; }
};

TEST_F(IgnoreApp, AddsTheAppOnceWhateverItsCaseOrSpacing) {
  const struct {
    const char* file;
    std::string app;
    std::vector<std::string> want;
    bool saved;
  } cases[] = {
      {"", " Some Chat ", {"Some Chat"}, true},
      {"[call_detection]\nignored_apps = [\"  some CHAT\"]\n", "Some Chat", {"  some CHAT"}, false},
      {"[call_detection]\nignored_apps = [\"Zoom\"]\n", "Some Chat", {"Zoom", "Some Chat"}, true},
  };
  for (const auto& c : cases) {
    fs::remove(config);
    if (*c.file) write_text(config, c.file);
    const std::string before = *c.file ? read_text(config) : "";
    auto answer = cp::cmd_call_prompt_ignore_app(host, offer(c.app));
    ASSERT_TRUE(answer) << c.app;
    EXPECT_FALSE(answer->visible);
    EXPECT_EQ(ignored(), c.want) << c.app;
    if (!c.saved) {
      EXPECT_EQ(read_text(config), before) << c.app;
    }
    EXPECT_EQ(events(), (std::vector<std::string>{"call:prompt", "call:cleared"})) << c.app;
  }
}

TEST_F(IgnoreApp, AFileThatDoesNotLoadIsLeftAsItIsAndTheCallStaysDismissed) {
  const std::string broken = "[call_detection\nignored_apps = []\n[summary]\nprovider = \"ollama\"\n";
  write_text(config, broken);
  const std::string id = offer("Some Chat");
  auto answer = cp::cmd_call_prompt_ignore_app(host, id);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "calls.save_failed");
  EXPECT_EQ(answer.error().message, "Pellum couldn’t save that choice. Try again in Settings.");
  EXPECT_EQ(read_text(config), broken);
  EXPECT_FALSE(view().visible);
  EXPECT_TRUE(events().empty());

  // Another click tries again and is refused the same way; a stale session is refused
  // before the file is touched.
  auto again = cp::cmd_call_prompt_ignore_app(host, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "calls.save_failed");
  auto stale = cp::cmd_call_prompt_ignore_app(host, "999");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "calls.notice_outdated");
  EXPECT_EQ(stale.error().message, "That call notice is out of date. Wait for the next one.");

  if (::geteuid() != 0) {
    write_text(config, "");
    fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto unsaved = cp::cmd_call_prompt_ignore_app(host, offer("Other Chat"));
    fs::permissions(tmp.path(), fs::perms::owner_all);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().code, "calls.save_failed");
    EXPECT_FALSE(view().visible);
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(PromptRig, TheConfirmationIsTakenByItsIdAndNeverWhileRecording) {
  prompts.with([](cd::CallPromptState& s) { s.pending_confirmation = cd::CallConsentRequest{"req-7", "Say so."}; });
  cp::cmd_call_prompt_ack_consent(host, "req-8");
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_EQ(cp::cmd_call_prompt_pending_consent(host)->request_id, "req-7");
  cp::cmd_call_prompt_ack_consent(host, "req-7");
  EXPECT_EQ(cp::cmd_call_prompt_pending_consent(host), std::nullopt);
  EXPECT_EQ(view().revision, 1u);
  EXPECT_EQ(events(), std::vector<std::string>{"call:prompt"});

  prompts.with([](cd::CallPromptState& s) { s.pending_confirmation = cd::CallConsentRequest{"req-9"}; });
  state->recording_starting->store(true);
  EXPECT_EQ(cp::cmd_call_prompt_pending_consent(host), std::nullopt);
}

TEST_F(PromptRig, ReadyRetiresTheOfferWhileARecordingRuns) {
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call("zoom:1"), false));
  EXPECT_TRUE(cp::cmd_call_prompt_ready(host).visible);
  state->recording_active->store(true);
  EXPECT_FALSE(cp::cmd_call_prompt_ready(host).visible);
  EXPECT_TRUE(prompts.get().handled_keys.contains("zoom:1"));
}

TEST(CallPromptWindow, SitsNearTheRightEdgeCentredAndNeverTakesTheFocus) {
  const struct {
    const char* what;
    std::optional<MonitorArea> monitor;
    int x;
    int y;
  } cases[] = {
      {"no monitor", std::nullopt, 1020, 346},
      {"1920 x 1080", MonitorArea{0, 0, 1920, 1080, 1.0}, 1500, 436},
      {"a second monitor at scale 2", MonitorArea{3840, 0, 3840, 2160, 2.0}, 1920 + 1500, 436},
      {"narrower than the prompt", MonitorArea{100, 50, 400, 150, 1.0}, 100, 50},
  };
  for (const auto& c : cases) {
    const desktop_state::WindowSpec spec = cp::prompt_window_spec(c.monitor, false);
    EXPECT_EQ(spec.x, c.x) << c.what;
    EXPECT_EQ(spec.y, c.y) << c.what;
  }
  const desktop_state::WindowSpec spec = cp::prompt_window_spec(std::nullopt, true);
  EXPECT_EQ(spec.label, "call-prompt");
  EXPECT_EQ(spec.page, "call-prompt.html");
  EXPECT_EQ(spec.title, "Pellum · Record this call?");
  EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(428, 208));
  EXPECT_FALSE(spec.focused);
  EXPECT_FALSE(spec.accept_focus);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.sticky);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.hidden_from_screen_share);
}

TEST_F(PromptRig, TheWindowFollowsTheStateAndStaysHiddenWhileRecording) {
  write_text(config, "[privacy]\nhide_from_screen_share = false\n");
  // A build that fails leaves no window; the next update tries again.
  FakeShell refusing;
  refusing.fail_label("call-prompt");
  active = &refusing;
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call(), false));
  refusing.run_posted();
  EXPECT_TRUE(refusing.called("create call-prompt"));
  EXPECT_FALSE(refusing.has_window("call-prompt"));

  active = &shell;
  shell.set_monitor(MonitorArea{0, 0, 1920, 1080, 1.0});
  cp::schedule_prompt_window(host);
  shell.run_posted();
  const auto built = shell.window("call-prompt");
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->visible);
  EXPECT_FALSE(built->focused);
  EXPECT_EQ(built->spec.x, 1500);
  EXPECT_FALSE(built->spec.hidden_from_screen_share);

  cd::withdraw_call_prompt(host, false);
  shell.run_posted();
  EXPECT_FALSE(shell.window("call-prompt")->visible);
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call(), false));
  shell.run_posted();
  EXPECT_TRUE(shell.window("call-prompt")->visible);
  EXPECT_FALSE(shell.called("focus call-prompt"));

  state->recording_starting->store(true);
  cp::schedule_prompt_window(host);
  shell.run_posted();
  EXPECT_FALSE(shell.window("call-prompt")->visible);
}

TEST_F(PromptRig, ACalendarEventJoinsTheOfferOfItsRoomOnce) {
  ASSERT_TRUE(cd::offer_call_prompt(host, zoom_call("zoom:1"), false));
  calendar::CalendarEvent standup;
  standup.title = "Standup";
  cp::attach_calendar_event(host, "zoom:2", standup);
  EXPECT_EQ(view().event_title, std::nullopt);
  cp::attach_calendar_event(host, "zoom:1", standup);
  EXPECT_EQ(view().event_title, "Standup");
  calendar::CalendarEvent other;
  other.title = "Other";
  cp::attach_calendar_event(host, "zoom:1", other);
  EXPECT_EQ(view().event_title, "Standup");
  EXPECT_EQ(view().revision, 2u);
}

}  // namespace
}  // namespace orvane::desktop_call_prompts
