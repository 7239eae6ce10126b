// The call gates: the automatic-recording gate step by step, the call prompt's start
// under a double click and a failing start, and the one-time call-end stop default.
#include "orvane/desktop_call_prompts/call_gates.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_call_prompts {
namespace {

namespace fs = std::filesystem;
namespace cd = call_detect;
namespace cp = call_prompt;
using test_support::read_text;
using test_support::write_text;

std::shared_ptr<desktop_state::AppState> gate_state() {
  return std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
}

// The gate over a settings file that turns automatic recording on for Teams, and
// services that let every step pass until a case says otherwise.
struct AutoRecordRig {
  test_support::TempDir tmp;
  fs::path config = tmp / "config.toml";
  std::shared_ptr<desktop_state::AppState> state = gate_state();
  std::optional<std::string> disclosure;
  desktop_call_prompts::commands::CallCapturePlan plan{true, std::nullopt};
  std::optional<std::string> gate;
  std::vector<desktop_recording::commands::RecordingRequest> spawned;
  commands::AutoRecordServices services;

  AutoRecordRig() {
    write_text(config, "[call_detection]\nenabled = true\nauto_record = true\nauto_record_apps = [\"MSTeams\"]\n");
    services.settings = std::make_shared<const desktop_state::Settings>(config);
    services.consent_disclosure = [this](const config::Config&) { return disclosure; };
    services.live_capture_plan = [this](const config::Config&) { return plan; };
    services.gate_capture_action = [this] { return gate; };
    services.spawn_recording_worker =
        [this](desktop_recording::commands::RecordingRequest r,
               const config::Config&) -> std::expected<void, desktop_recording::commands::RecordingError> {
      spawned.push_back(std::move(r));
      return {};
    };
  }
  // The refusal's text, as the notification shows it.
  std::expected<void, std::string> run(std::string_view app) {
    auto started = commands::auto_record_detected_call(*state, services, app);
    if (!started) return std::unexpected(started.error().text());
    return {};
  }
};

TEST(AutoRecord, EachStepRefusesWithItsSentenceAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(AutoRecordRig&)> arrange;
    std::string app;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unknown app", [](AutoRecordRig&) {}, "Webex", "Automatic recording is off for this app."},
      {"listed as another app", [](AutoRecordRig&) {}, "zoom.us", "Automatic recording is off for this app."},
      {"auto-record off",
       [](AutoRecordRig& t) { write_text(t.config, "[call_detection]\nauto_record = false\n"); },
       "msteams", "Automatic recording is off for this app."},
      {"consent required", [](AutoRecordRig& t) { t.disclosure = "Heads up"; }, "Microsoft Teams",
       "Confirm recording consent in Pellum to start this call."},
      {"one side only", [](AutoRecordRig& t) { t.plan = {false, "No call audio route."}; }, "msteams",
       "No call audio route."},
      {"one side, no reason", [](AutoRecordRig& t) { t.plan = {false, std::nullopt}; }, "msteams",
       "Native call capture is unavailable."},
      {"choosing a shortcut",
       [](AutoRecordRig& t) { t.gate = "Finish choosing a shortcut before starting a capture."; }, "msteams",
       "Finish choosing a shortcut before starting a capture."},
      {"malformed settings", [](AutoRecordRig& t) { write_text(t.config, "[call_detection\n"); }, "msteams",
       "Pellum config exists but is malformed at line 1, column 16."},
  };
  for (const auto& c : cases) {
    AutoRecordRig t;
    c.arrange(t);
    EXPECT_EQ(t.run(c.app), std::unexpected(c.want)) << c.name;
    EXPECT_TRUE(t.spawned.empty()) << c.name;
    EXPECT_FALSE(t.state->started_from_call->load()) << c.name;
    EXPECT_FALSE(t.state->auto_record_app->get()) << c.name;
  }
}

TEST(AutoRecord, AWorkOrSchoolTeamsCallStartsAMeetingRecordingFromTheCall) {
  AutoRecordRig t;
  auto& state = t.state;
  auto& spawned = t.spawned;
  state->call_end_dismissed->store(true);
  state->call_end_countdown_running->store(true);
  ASSERT_TRUE(t.run("Microsoft Teams (work or school)"));
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].mode, storage::RecordingMode::Meeting);
  EXPECT_EQ(spawned[0].style, desktop_recording::commands::CaptureStyle::Call);
  EXPECT_FALSE(spawned[0].allow_degraded);
  EXPECT_FALSE(spawned[0].title);
  EXPECT_TRUE(state->started_from_call->load());
  EXPECT_TRUE(state->call_end_watch->load());
  EXPECT_FALSE(state->call_end_dismissed->load());
  EXPECT_FALSE(state->call_end_countdown_running->load());
  EXPECT_EQ(state->auto_record_app->get(), "Microsoft Teams (work or school)");
}

// A start that waits for the test to let it finish, so a second click lands while the
// first start runs.
struct HeldStart {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  std::expected<json::Json, UserError> outcome = json::Json{{"status", "started"}};
  std::vector<commands::PromptRecordingStart> seen;

  std::expected<json::Json, UserError> operator()(const commands::PromptRecordingStart& start) {
    std::unique_lock lock(mutex);
    seen.push_back(start);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return outcome;
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
};

struct CallPrompt : ::testing::Test {
  std::shared_ptr<desktop_state::AppState> state = gate_state();
  desktop_state::Guarded<cd::CallPromptState> detection;
  desktop_test_support::FakeShell shell;
  std::shared_ptr<HeldStart> held = std::make_shared<HeldStart>();
  commands::CallPromptServices services;

  CallPrompt() {
    cd::CallPromptState offered;
    offered.prompt = cd::CallPrompt{"Zoom", "zoom.us", std::nullopt, calendar::CalendarEvent{}};
    offered.prompt->calendar_event->title = "Design review";
    offered.prompt->calendar_event->start = "2026-12-28 10:00";
    offered.session_id = 7;
    offered.offered = true;
    offered.revision = 3;
    detection.set(offered);
    services.shell = [this]() -> desktop_state::Shell* { return &shell; };
    services.start_recording = [held = held](const commands::PromptRecordingStart& s) { return (*held)(s); };
  }
  std::expected<json::Json, commands::PromptStartFailure> click(std::string_view id = "7") {
    return commands::call_prompt_start(*state, detection, services, id);
  }
  std::string refusal(const std::expected<json::Json, commands::PromptStartFailure>& r) {
    return r ? "" : std::get<std::string>(r.error());
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted()) out.push_back(e.event);
    return out;
  }
  nlohmann::json last_prompt() {
    const auto sent = shell.emitted();
    for (auto e = sent.rbegin(); e != sent.rend(); ++e)
      if (e->event == "call:prompt") return nlohmann::json::parse(e->payload);
    return nullptr;
  }
};

TEST_F(CallPrompt, ADoubleClickStartsOneRecording) {
  auto first = std::async(std::launch::async, [this] { return click(); });
  held->wait_entered();
  EXPECT_EQ(refusal(click()), "A call start or confirmation is already pending.");
  EXPECT_EQ(last_prompt()["visible"], false);
  held->let_go();
  const auto started = first.get();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->dump(), R"({"status":"started"})");
  EXPECT_EQ(refusal(click()),
            "This detected call is no longer current. Wait for a new prompt or start from Pellum.");
  ASSERT_EQ(held->seen.size(), 1u);
  EXPECT_EQ(held->seen[0].title, "Design review");
  // The helper's local start time reaches the recording in the form its start accepts.
  ASSERT_TRUE(held->seen[0].calendar_event);
  EXPECT_TRUE(base::timefmt::parse_rfc3339(held->seen[0].calendar_event->start)) << held->seen[0].calendar_event->start;
  EXPECT_EQ(events(), (std::vector<std::string>{"call:prompt", "call:prompt", "call:cleared"}));
  const auto d = detection.get();
  EXPECT_FALSE(d.start_request);
  EXPECT_TRUE(d.dismissed);
  EXPECT_FALSE(d.start_requested);
  EXPECT_EQ(d.revision, 5u);
  EXPECT_EQ(cd::take_prompt_app(), "zoom.us");
}

TEST_F(CallPrompt, AnotherCallOrAStaleIdIsNoLongerCurrent) {
  EXPECT_EQ(refusal(click("8")),
            "This detected call is no longer current. Wait for a new prompt or start from Pellum.");
  detection.with([](cd::CallPromptState& d) { d.offered = false; });
  EXPECT_EQ(refusal(click()),
            "This detected call is no longer current. Wait for a new prompt or start from Pellum.");
  EXPECT_TRUE(held->seen.empty());
  EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(CallPrompt, AFailedStartOffersTheCallAgainOnlyWhenNothingRecords) {
  held->let_go();
  held->outcome = std::unexpected(UserError::make("recording.already_recording", std::nullopt, "Already recording"));
  state->recording_active->store(true);
  auto failed = click();
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::get<UserError>(failed.error()).code, "recording.already_recording");
  EXPECT_TRUE(detection.get().dismissed);
  EXPECT_FALSE(detection.get().start_request);
  EXPECT_EQ(cd::take_prompt_app(), std::nullopt);

  detection.with([](cd::CallPromptState& d) { d.dismissed = false; });
  state->recording_active->store(false);
  ASSERT_FALSE(click());
  EXPECT_FALSE(detection.get().dismissed);
  EXPECT_EQ(last_prompt()["visible"], true);
  EXPECT_EQ(last_prompt()["sessionId"], "7");
  const auto sent = events();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "call:cleared"), 0);
}

// Record on a call whose settings require consent starts nothing: the call's
// confirmation waits for the main window, which is brought forward and told, and the
// prompt steps aside; a second click meanwhile is refused, and the acknowledgement of
// the main window's answer ends it.
TEST_F(CallPrompt, ACallWhoseSettingsRequireConsentWaitsForTheMainWindowToAsk) {
  int shown = 0;
  services.show_main_window = [&shown] { ++shown; };
  held->let_go();
  held->outcome = json::Json{{"status", "consentRequired"}, {"disclosure", "Say you record."}};
  const auto asked = click();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->dump(), R"({"status":"consentRequired","disclosure":"Say you record."})");
  EXPECT_EQ(shown, 1);
  const auto sent = events();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "call:consent-pending"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "call:cleared"), 0);
  EXPECT_EQ(last_prompt()["visible"], false);

  cd::PromptHost host;
  host.prompts = &detection;
  host.shell = services.shell;
  host.state = state;
  const auto pending = cp::cmd_call_prompt_pending_consent(host);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->disclosure, "Say you record.");
  EXPECT_EQ(pending->intent, "call");
  EXPECT_EQ(pending->source, "call_detect");
  EXPECT_EQ(pending->title, "Design review");
  EXPECT_EQ(pending->calendar_event.value("title", ""), "Design review");
  EXPECT_EQ(refusal(click()), "A call start or confirmation is already pending.");

  cp::cmd_call_prompt_ack_consent(host, pending->request_id);
  EXPECT_EQ(cp::cmd_call_prompt_pending_consent(host), std::nullopt);
  EXPECT_EQ(held->seen.size(), 1u) << "nothing was started again here";
}

struct CallEndDefault : ::testing::Test {
  test_support::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path config = tmp / "config.toml";
  fs::path marker = data / "call-end-stop-decided";

  std::string migrate() {
    ::testing::internal::CaptureStderr();
    commands::migrate_call_end_stop_default(config, data);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(CallEndDefault, TurnsTheSettingOnOnceAndThenLeavesTheUsersChoice) {
  write_text(config, "[call_detection]\nstop_when_call_ends = false\n");
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(config::Config::load_from(config).call_detection.stop_when_call_ends);
  EXPECT_EQ(read_text(marker), "1");

  // The user turns it off afterwards: the marker keeps the migration from running again.
  write_text(config, "[call_detection]\nstop_when_call_ends = false\n");
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(config::Config::load_from(config).call_detection.stop_when_call_ends);
}

TEST_F(CallEndDefault, ASettingThatCannotBeSavedLeavesNoMarkerAndIsTriedAgain) {
  const std::string broken = "[call_detection\nstop_when_call_ends = false\n";
  write_text(config, broken);
  EXPECT_EQ(migrate(),
            "[call-detect] could not turn on stop when the call ends: Pellum config exists but is malformed at line "
            "1, column 16.\n");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(read_text(config), broken);

  if (::geteuid() != 0) {
    const fs::path locked = tmp / "locked";
    fs::create_directories(locked);
    config = locked / "config.toml";
    write_text(config, "[call_detection]\nstop_when_call_ends = false\n");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(migrate().find("[call-detect] could not turn on stop when the call ends: "), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(migrate(), "");
    EXPECT_TRUE(fs::exists(marker));
  }

  // Already on (a missing file has the default): only the marker is written.
  fs::remove(marker);
  config = tmp / "absent.toml";
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(marker), "1");
  EXPECT_FALSE(fs::exists(config));
}

TEST(CallGates, CallPromptTitle) {
  struct Case {
    call_detect::CallPromptState prompts;
    std::string_view requested;
    std::optional<std::string> title;
  };
  const auto call = [](std::string app, std::string process, std::optional<std::string> title) {
    call_detect::CallPromptState prompts;
    prompts.session_id = 7;
    prompts.prompt = call_detect::CallPrompt{std::move(app), std::move(process), std::nullopt, std::nullopt};
    if (title) {
      prompts.prompt->calendar_event.emplace();
      prompts.prompt->calendar_event->title = *title;
    }
    return prompts;
  };
  const auto titled = call("Zoom", "zoom.us", "Design review");
  const auto teams = call("msteams", "", std::nullopt);
  const auto unknown = call("Some Chat", "some-chat", std::nullopt);
  const Case cases[] = {
      {{}, "7", std::nullopt},     {titled, "7", "Design review"},       {titled, "07", std::nullopt},
      {titled, "8", std::nullopt}, {teams, "7", "Microsoft Teams call"}, {unknown, "7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::call_prompt_title(c.prompts, c.requested), c.title) << c.requested;
}

}  // namespace
}  // namespace orvane::desktop_call_prompts
