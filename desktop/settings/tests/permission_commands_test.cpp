// The Readiness Center's rows over stand-in probes and real folders, its one-at-a-time
// command, and the permission questions: the key probe, the call capture plan, the
// settings link, the Parakeet warm-up and the restart question as a page asks them.
#include "orvane/desktop_settings/permission_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "orvane/capture/permissions.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/golden.hpp"

namespace orvane::desktop_settings::commands::permission_commands_test {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using calendar::CalendarAccess;
using config::CalendarSource;
using desktop_test_support::FakeInvoke;
using nlohmann::json;
using test_support::TempDir;

config::BackendReadiness backend(bool ready, std::string detail) {
  config::BackendReadiness r;
  r.ready = ready;
  r.detail = std::move(detail);
  return r;
}

// Every probe answering as on a machine that has what Pellum needs.
ReadinessProbes ready_probes() {
  ReadinessProbes p;
  p.batch_backend = [](const config::Config&) { return backend(true, "Whisper base.en is installed."); };
  p.live_backend = [](const config::Config&) { return backend(true, "Whisper streams live."); };
  p.compressed_audio = [](const config::Config&) {
    return desktop_settings::commands::ReadinessRow{"Compressed audio imports", "ready",
                                                    "ffmpeg decodes compressed imports.", true};
  };
  p.input_device_count = [] { return std::size_t{1}; };
  p.call_capture = [] { return CallCaptureAvailability("sysrec"); };
  p.platform_calendar_access = [] { return CalendarAccess::FullAccess; };
  p.google_problem = [](const config::CalendarConfig&) { return std::nullopt; };
  return p;
}

// A home with a meetings folder and one watch folder, calendars off, no vault.
struct Home {
  TempDir dir;
  config::Config config;
  Home() {
    config.output_dir = dir.path() / "meetings";
    config.watch.paths = {dir.path() / "inbox"};
    fs::create_directories(config.output_dir);
    fs::create_directories(config.watch.paths[0]);
    config.calendar.set_source_enabled(CalendarSource::Google, false);
    config.calendar.set_source_enabled(CalendarSource::Macos, false);
  }
  // The rows' JSON with the temporary folder named "HOME", for a golden text.
  std::string rows_text(const ReadinessProbes& probes) const {
    auto text = nlohmann::ordered_json::parse(*readiness_inventory(config, probes)).dump(2) + "\n";
    const std::string home = dir.path().string();
    for (auto at = text.find(home); at != std::string::npos; at = text.find(home, at))
      text.replace(at, home.size(), "HOME");
    return text;
  }
};

TEST(ReadinessRows, EightRowsInOrderWhenAllIsWell) {
  Home home;
  home.config.vault.enabled = true;
  home.config.vault.strategy = "direct";
  test_support::expect_golden("readiness/ready.json", home.rows_text(ready_probes()));
}

TEST(ReadinessRows, EightRowsInOrderWhenEachNeedsAttention) {
  Home home;
  home.config.watch.paths.push_back(home.dir.path() / "gone");
  fs::remove_all(home.config.output_dir);
  home.config.calendar.set_source_enabled(CalendarSource::Macos, true);
  auto probes = ready_probes();
  probes.live_backend = [](const config::Config&) { return backend(false, "The live model is missing."); };
  probes.input_device_count = [] { return std::size_t{0}; };
  probes.call_capture = [] {
    return CallCaptureAvailability(
        std::unexpect, ReadinessError::CallCaptureUnavailable{"The call recorder sysrec is missing from this Pellum installation."});
  };
  probes.platform_calendar_access = [] { return CalendarAccess::Denied; };
  test_support::expect_golden("readiness/attention.json", home.rows_text(probes));
}

TEST(ReadinessRows, CountsTakeTheirPlural) {
  Home home;
  auto probes = ready_probes();
  probes.input_device_count = [] { return std::size_t{2}; };
  auto rows = readiness_rows(home.config, probes);
  EXPECT_EQ(rows[2].detail, "2 audio input devices detected. Microphone permission is reported separately.");
  EXPECT_EQ(rows[5].detail, "1 watch folder ready for inbox processing.");
  home.config.watch.paths.push_back(home.dir.path() / "other");
  fs::create_directories(home.config.watch.paths[1]);
  EXPECT_EQ(readiness_rows(home.config, probes)[5].detail, "2 watch folders ready for inbox processing.");
  home.config.watch.paths.clear();
  rows = readiness_rows(home.config, probes);
  EXPECT_EQ(rows[5].state, "attention");
  EXPECT_EQ(rows[5].detail, "No watch folders configured. Voice-memo ingestion is available but not set up.");
}

TEST(ReadinessRows, TheCalendarRowFollowsItsSources) {
  struct Case {
    const char* name;
    bool google;
    bool platform;
    CalendarAccess access;
    std::optional<std::string> problem;
    const char* label;
    const char* state;
    std::string detail;
  };
  const std::string full = "Calendar suggestions are enabled with Full Calendar access. Meeting reminders are active.";
  const std::string fix = "Fix: give Pellum full calendar access in your system settings.";
  const Case cases[] = {
      {"none", false, false, CalendarAccess::FullAccess, {}, "Calendar suggestions", "ready",
       "Calendar suggestions are disabled. No Calendar access check will run from Settings."},
      {"platform, full access", false, true, CalendarAccess::FullAccess, {}, "Calendar suggestions", "ready", full},
      {"platform, add-only", false, true, CalendarAccess::WriteOnly, {}, "Calendar suggestions", "attention",
       "Calendar access is Add-Only, so Pellum cannot read upcoming meetings and reminders are OFF. " + fix},
      {"platform, restricted", false, true, CalendarAccess::Restricted, {}, "Calendar suggestions", "attention",
       "Calendar access is denied, so meeting reminders are OFF. " + fix},
      {"platform, not asked", false, true, CalendarAccess::NotDetermined, {}, "Calendar suggestions", "attention",
       "Calendar access has not been requested yet. The first calendar feature use will prompt; grant Full Calendar "
       "access to enable meeting reminders."},
      {"platform, helper failed", false, true, CalendarAccess::Unknown, {}, "Calendar suggestions", "attention",
       "Calendar access state could not be determined (helper missing?). Meeting reminders may be off."},
      {"both, Google has a problem", true, true, CalendarAccess::FullAccess, "Add a Google account in Calendars.",
       "Calendar suggestions", "attention", full + " Add a Google account in Calendars."},
      {"Google only", true, false, CalendarAccess::Unknown, {}, "Google Calendar", "ready",
       "Google Calendar is connected with read access."},
      {"Google only, with a problem", true, false, CalendarAccess::Unknown, "Add a Google account in Calendars.",
       "Google Calendar", "attention", "Add a Google account in Calendars. The system calendar is not used."},
  };
  for (const auto& c : cases) {
    Home home;
    home.config.calendar.set_source_enabled(CalendarSource::Google, c.google);
    home.config.calendar.set_source_enabled(CalendarSource::Macos, c.platform);
    auto probes = ready_probes();
    int platform_asked = 0;
    probes.platform_calendar_access = [&] {
      ++platform_asked;
      return c.access;
    };
    probes.google_problem = [&](const config::CalendarConfig&) { return c.problem; };
    const auto row = readiness_rows(home.config, probes)[4];
    EXPECT_EQ(row.label, c.label) << c.name;
    EXPECT_EQ(row.state, c.state) << c.name;
    EXPECT_EQ(row.detail, c.detail) << c.name;
    EXPECT_TRUE(row.optional) << c.name;
    EXPECT_EQ(platform_asked, c.platform ? 1 : 0) << c.name << ": the helper runs only for the platform calendar";
  }
}

TEST(ReadinessRows, AMissingProbeSaysSoInItsRow) {
  Home home;
  const auto rows = readiness_rows(home.config, ReadinessProbes{});
  ASSERT_EQ(rows.size(), 8U);
  EXPECT_EQ(rows[0].detail, "The speech backend check is not set.");
  EXPECT_EQ(rows[1].detail, "The compressed audio check is not set.");
  EXPECT_EQ(rows[3].state, "attention");
  EXPECT_EQ(rows[3].detail, "The call capture check is not set.");
  EXPECT_EQ(rows[4].state, "ready") << "calendars are off in this home";
}

// The permission rows as the Readiness Center reads them, in an X11 session whose sound
// server has a monitor, and in a Wayland session without one.
TEST(PermissionRowsText, TheLinuxRowsInBothSessions) {
  namespace cp = capture::permissions;
  const auto rows_text = [](cp::PlatformFacts facts, bool paste_access) {
    cp::facts_source() = [facts] { return facts; };
    auto text =
        desktop_dictation::commands::permission_rows_with_paste_access(cp::permission_rows(), paste_access).dump(2) +
        "\n";
    cp::facts_source() = cp::current_facts;
    return text;
  };
  test_support::expect_golden(
      "readiness/permission_rows_x11.json",
      rows_text({cp::MicrophoneAuthorization::Authorized, true, true, true, std::nullopt, true}, true));
  test_support::expect_golden(
      "readiness/permission_rows_wayland.json",
      rows_text({cp::MicrophoneAuthorization::Authorized, false, false, false, std::nullopt, false}, false));
}

TEST(WarmParakeet, SkippedWithWhy) {
  const auto reason = [](const char* batch, const char* live) {
    config::Config config;
    config.transcription.engine = batch;
    config.live_transcript.backend = live;
    const auto answer = warm_parakeet(config);
    EXPECT_EQ(answer["status"], "skipped");
    return answer["reason"].get<std::string>();
  };
  EXPECT_EQ(reason("whisper", "parakeet"), "parakeet feature not compiled");
  EXPECT_EQ(reason("parakeet", "whisper"), "parakeet feature not compiled");
  EXPECT_EQ(reason("whisper", "whisper"), "parakeet not selected for batch or standalone live transcript");
  EXPECT_EQ(reason("Parakeet", "auto"), "parakeet not selected for batch or standalone live transcript");
}

TEST(ShortcutProbe, OnlyTheRawKeysNeedTheKeyMonitor) {
  struct Case {
    std::int64_t keycode;
    bool granted;
    const char* backend;
    bool needs;
    bool answered_granted;
  };
  const Case cases[] = {
      {57, false, "native", true, false}, {57, true, "native", false, true}, {10, false, "native", true, false},
      {63, true, "native", false, true},  {49, false, "standard", false, true}, {-1, false, "standard", false, true},
      {64, false, "standard", false, true},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const auto probe = probe_shortcut(c.keycode, [&] {
      ++asked;
      return c.granted;
    });
    EXPECT_EQ(probe, (ShortcutProbe{c.keycode, c.backend, c.needs, c.answered_granted, true})) << c.keycode;
    EXPECT_EQ(asked, std::string_view(c.backend) == "native" ? 1 : 0) << c.keycode;
  }
  EXPECT_EQ(orvane::json::write(probe_shortcut(57, {})).dump(),
            R"({"keycode":57,"backend":"native","needs_permission":true,"permission_granted":false,"supported":true})");
}

TEST(LiveCapturePlan, BothSidesOnlyWhenCallCaptureIsAvailable) {
  EXPECT_EQ(desktop_settings::commands::live_capture_plan(CallCaptureAvailability("sysrec")),
            (desktop_state::commands::LiveCapturePlan{true, std::nullopt}));
  const CallCaptureAvailability no_monitor(std::unexpect, ReadinessError::CallCaptureUnavailable{"No monitor."});
  EXPECT_EQ(desktop_settings::commands::live_capture_plan(no_monitor),
            (desktop_state::commands::LiveCapturePlan{false, "No monitor."}));
}

TEST(OpenSystemSettings, EveryLinkIsRefused) {
  const std::string none_here =
      "open settings: this platform has no links into your system settings. Open them from your desktop's menu.";
  const std::pair<const char*, std::string> cases[] = {
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", none_here},
      {"https://example.com/x-apple.systempreferences:", "open settings: not a System Settings link"},
      {"x-apple.systempreferences", "open settings: not a System Settings link"},
      {"x-apple.systempreferences:", none_here},
  };
  for (const auto& [url, detail] : cases) {
    const auto refused = open_system_settings(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().code, "permissions.open_failed") << url;
    EXPECT_EQ(refused.error().detail, detail) << url;
  }
}

// The rows bound over stand-ins, granted to the main window.
struct Program {
  Home home;
  fs::path config_path = home.dir.path() / "config.toml";
  ActiveWork work;
  ReadinessProbes probes = ready_probes();
  dd::Rows rows;
  dd::Managed managed;
  dd::Grants grants = *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "events": [], "commands": [
      "cmd_permission_center", "cmd_warm_parakeet", "cmd_probe_shortcut", "cmd_live_capture_plan",
      "cmd_open_system_settings", "cmd_permission_restart_safety"]}})");
  std::function<std::size_t()> devices = [] { return std::size_t{1}; };

  Program() {
    PermissionRowServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(config_path);
    s.readiness = probes;
    s.readiness.input_device_count = [this] { return devices(); };
    s.listen_granted = [] { return false; };
    s.active_work = [this] { return work; };
    bind_permission_rows(rows, std::move(s));
  }
};

TEST(PermissionRows, TheReadinessInventoryRunsOneAtATime) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  p.devices = [&] {
    entered.set_value();
    released.wait();
    return std::size_t{1};
  };
  auto first = invoke.start("cmd_permission_center", json::object());
  entered.get_future().wait();
  EXPECT_EQ(invoke.answer("cmd_permission_center", json::object()),
            dd::failure_text("Readiness inventory is still checking. Pellum limited this check to one background "
                             "worker; try again after the current check finishes."));
  release.set_value();
  invoke.loop().run_until([&] { return !FakeInvoke::snapshot(first).empty(); });
  const auto answer = FakeInvoke::snapshot(first).at(0).answer;
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json).size(), 8U);

  // A check that breaks inside the worker answers so, and leaves the inventory free.
  p.devices = []() -> std::size_t { throw std::runtime_error("the sound server went away"); };
  EXPECT_EQ(invoke.answer("cmd_permission_center", json::object()),
            dd::failure_text("Readiness inventory stopped unexpectedly: the sound server went away"));
  p.devices = [] { return std::size_t{3}; };
  const auto again = invoke.answer("cmd_permission_center", json::object());
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(json::parse(again.json)[2]["detail"],
            "3 audio input devices detected. Microphone permission is reported separately.");
}

TEST(PermissionRows, ThePageReadsEachAnswer) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  EXPECT_EQ(invoke.answer("cmd_warm_parakeet", json::object()),
            dd::success(R"({"status":"skipped","reason":"parakeet not selected for batch or standalone live transcript"})"));
  EXPECT_EQ(invoke.answer("cmd_probe_shortcut", json{{"keycode", 63}}),
            dd::success(R"({"keycode":63,"backend":"native","needs_permission":true,"permission_granted":false,)"
                        R"("supported":true})"));
  EXPECT_EQ(invoke.answer("cmd_live_capture_plan", json::object()), dd::success(R"({"bothSides":true,"reason":null})"));
  const auto refused = invoke.answer("cmd_open_system_settings", json{{"url", "https://example.com"}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(json::parse(refused.json)["code"], "permissions.open_failed");
  p.work.recording_active = p.work.dictation_active = true;
  EXPECT_EQ(invoke.answer("cmd_permission_restart_safety", json::object()),
            dd::success(R"({"status":"blocked","canRestart":false,"requiresConfirmation":false,"blockers":[)"
                        R"("A recording is active. Stop it before restarting.",)"
                        R"("Dictation is active. Stop dictation before restarting."],"confirmations":[],)"
                        R"("detail":"A recording is active. Stop it before restarting. Dictation is active. Stop )"
                        R"(dictation before restarting."})"));
}

TEST(RestartBlocker, ACallRecordedThroughTheHelperIsNativeCallCapture) {
  config::Config config;
  const desktop_state::AppState state = desktop_state::make_app_state(config, config, {});
  state.call_capture_health->set(desktop_state::NativeCaptureHealth{});
  EXPECT_FALSE(active_work_summary(state).native_call_capture_recording) << "health left over without a recording";
  state.recording_active->store(true);
  const auto safety = restart_blocker(active_work_summary(state));
  EXPECT_EQ(safety.detail, "Native call capture is recording. Stop the capture before restarting.");
}

}  // namespace
}  // namespace orvane::desktop_settings::commands::permission_commands_test
