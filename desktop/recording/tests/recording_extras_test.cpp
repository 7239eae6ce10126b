// The short commands beside recording, called as the pages call them, over a data
// directory and a settings file in a temporary folder and a fake window shell.
#include "orvane/desktop_recording/recording_extras.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/user_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_recording {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

constexpr const char* commands_granted =
    R"({"main":{"pages":["pellum.html"],"commands":["cmd_extend_recording","cmd_cancel_call_end_countdown",)"
    R"("cmd_discard_empty_recording","cmd_set_screen_share_hidden","cmd_set_completion_notifications",)"
    R"("cmd_dictation_activation_mode","cmd_dictation_overlay_ready","cmd_mobile_capture_show_folder",)"
    R"("cmd_mobile_capture_open_shortcut","cmd_set_shortcut_capture"]}})";

struct RecordingExtras : test_support::DataDirTest {
  fs::path config = tmp_ / "config.toml";
  fs::path home = tmp_ / "home";
  desktop_test_support::FakeShell shell;
  std::shared_ptr<desktop_state::AppState> state = std::make_shared<desktop_state::AppState>(
      desktop_state::make_app_state(config::Config{}, config::Config{}, desktop_state::ActivationState{}));
  std::shared_ptr<desktop_state::Guarded<desktop_state::shortcut_manager::ShortcutManager>> shortcuts =
      std::make_shared<desktop_state::Guarded<desktop_state::shortcut_manager::ShortcutManager>>();
  bool notice_fresh = false;
  int notices_cleared = 0;
  int presses_reset = 0;
  std::vector<fs::path> opened;
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(commands_granted);
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};

  RecordingExtras() {
    fs::create_directories(data_);
    managed.manage(state);
    managed.manage(shortcuts);
    RecordingExtrasRowServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(config);
    s.shell = [this]() -> desktop_state::Shell* { return &shell; };
    s.call_end = {[this] { return notice_fresh; }, [this] { ++notices_cleared; }};
    s.home = [this] { return std::optional(home); };
    s.open_folder = [this](const fs::path& p) -> std::expected<void, platform::PlatformError> {
      opened.push_back(p);
      return {};
    };
    s.reset_shortcut_presses = [this] { ++presses_reset; };
    bind_recording_extras_rows(rows, s);
  }
  ~RecordingExtras() override { shortcut_manager::clear_hotkey_suppression(); }

  dd::Answer call(const char* name, nlohmann::json payload = nlohmann::json::object()) {
    return invoke.answer(name, std::move(payload));
  }
  nlohmann::json error_of(const dd::Answer& a) { return nlohmann::json::parse(a.json); }
};

TEST_F(RecordingExtras, ExtendWritesTheSentinelEvenWithNothingRecording) {
  EXPECT_EQ(call("cmd_extend_recording"), dd::success("null"));
  EXPECT_EQ(read_text(file("extend.sentinel")), "extend");
}

TEST_F(RecordingExtras, CancellingTheCountdownSetsTheFlagsAndAlwaysTellsThePages) {
  state->call_end_countdown_running->store(true);
  EXPECT_EQ(call("cmd_cancel_call_end_countdown"), dd::success("null"));
  EXPECT_TRUE(state->call_end_dismissed->load());
  EXPECT_TRUE(state->call_end_watch->load());
  EXPECT_FALSE(state->call_end_countdown_running->load());
  EXPECT_EQ(notices_cleared, 1);
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].event, "call:end-countdown:cancelled");
  EXPECT_EQ(shell.emitted()[0].payload, "null");
}

TEST_F(RecordingExtras, DiscardingAnEmptyRecordingDeletesItAndClearsTheLatestOutput) {
  const auto make_job = [&](const std::string& id, jobs::JobState job_state) {
    jobs::ProcessingJob job;
    job.id = id;
    job.state = job_state;
    job.created_at = jobs::now_local();
    job.audio_path = data_ / "jobs" / (id + ".wav");
    fs::create_directories(data_ / "jobs");
    write_text(job.audio_path, "RIFF");
    EXPECT_TRUE(jobs::write_job_to(jobs::job_archive_path(id), job));
    return job;
  };
  const auto spoken = make_job("spoken", jobs::JobState::Complete);
  const dd::Answer refused = call("cmd_discard_empty_recording", {{"jobId", "spoken"}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(error_of(refused)["detail"], "delete empty recording spoken: not a recording with nothing to transcribe");
  EXPECT_EQ(error_of(refused)["code"], "recording.processing_failed");
  EXPECT_TRUE(fs::exists(spoken.audio_path));

  const auto empty = make_job("empty", jobs::JobState::NothingToTranscribe);
  state->latest_output->set(desktop_state::LatestOutput{"empty-microphone", "Meeting", "", "no speech", "empty"});
  EXPECT_EQ(call("cmd_discard_empty_recording", {{"jobId", "empty"}}), dd::success("null"));
  EXPECT_FALSE(fs::exists(empty.audio_path));
  EXPECT_FALSE(state->latest_output->get());

  EXPECT_FALSE(call("cmd_discard_empty_recording", nlohmann::json::object()).ok);
}

TEST_F(RecordingExtras, SettingSwitchesSaveIntoAGoodFileAndRefuseAMalformedOne) {
  write_text(config, "[privacy]\nhide_from_screen_share = false\n");
  EXPECT_EQ(call("cmd_set_screen_share_hidden", {{"hidden", true}}), dd::success("null"));
  EXPECT_TRUE(config::Config::load_from(config).privacy.hide_from_screen_share);
  EXPECT_TRUE(state->hide_from_screen_share->load());

  EXPECT_EQ(call("cmd_set_completion_notifications", {{"enabled", false}}), dd::success("null"));
  EXPECT_FALSE(config::Config::load_from(config).notifications.completion_enabled);

  // A malformed file is left as it is; only the completion flag has moved already.
  const std::string broken = "[privacy\nhide_from_screen_share = true\n";
  write_text(config, broken);
  const dd::Answer hidden = call("cmd_set_screen_share_hidden", {{"hidden", false}});
  EXPECT_FALSE(hidden.ok);
  EXPECT_NE(hidden.json.find("Failed to save config: Pellum config exists but is malformed"), std::string::npos)
      << hidden.json;
  EXPECT_TRUE(state->hide_from_screen_share->load());
  EXPECT_FALSE(call("cmd_set_completion_notifications", {{"enabled", true}}).ok);
  EXPECT_TRUE(state->completion_notifications_enabled->load());
  EXPECT_EQ(read_text(config), broken);
}

TEST_F(RecordingExtras, ActivationModeIsExactOrHoldOrTap) {
  for (const auto& [stored, want] : std::vector<std::pair<std::string, std::string>>{
           {"toggle", "toggle"}, {"hold", "hold"}, {"Toggle", "hold_or_tap"}, {"", "hold_or_tap"}}) {
    write_text(config, "[dictation]\nactivation_mode = \"" + stored + "\"\n");
    EXPECT_EQ(call("cmd_dictation_activation_mode"), dd::success("\"" + want + "\"")) << stored;
  }
}

TEST_F(RecordingExtras, OverlayStateIsAnsweredInItsOrderWithoutAnAbsentFailure) {
  EXPECT_EQ(call("cmd_dictation_overlay_ready"),
            dd::success(R"({"state":"idle","revision":0,"captureStyle":null,"partial":null})"));
  state->dictation_overlay_state->set(
      {"listening", 4, "hold", "hello", desktop_state::DictationCommandFailure{"busy", "Busy", "try", true}});
  EXPECT_EQ(call("cmd_dictation_overlay_ready"),
            dd::success(R"({"state":"listening","revision":4,"captureStyle":"hold","partial":"hello",)"
                        R"("commandFailure":{"reason":"busy","label":"Busy","detail":"try","calm":true}})"));
}

TEST_F(RecordingExtras, ThePhoneInboxIsNotAvailableWithoutACloudDrive) {
  const dd::Answer folder = call("cmd_mobile_capture_show_folder");
  ASSERT_FALSE(folder.ok);
  EXPECT_EQ(error_of(folder)["code"], "capture.icloud_unavailable");
  EXPECT_TRUE(opened.empty());

  const fs::path synced = home / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
  fs::create_directories(synced);
  EXPECT_EQ(call("cmd_mobile_capture_show_folder"), dd::success("null"));
  EXPECT_EQ(opened, std::vector<fs::path>{synced / "Pellum Inbox"});
  EXPECT_FALSE(fs::exists(synced / "Pellum Inbox"));

  const dd::Answer shortcut = call("cmd_mobile_capture_open_shortcut");
  ASSERT_FALSE(shortcut.ok);
  EXPECT_EQ(error_of(shortcut)["code"], "capture.open_failed");

  const auto no_home = commands::mobile_capture_show_folder(std::nullopt, nullptr);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().code, "capture.setup_failed");
  EXPECT_EQ(no_home.error().detail, "no home");
}

TEST_F(RecordingExtras, ShortcutCaptureIsRefusedDuringACaptureAndMovesItsDeadline) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point(1000s);
  for (desktop_state::Flag flag :
       {state->recording_active, state->recording_starting, state->processing_active, state->dictation_active,
        state->live_transcript_active, state->voice_session_active, state->coach_active}) {
    flag->store(true);
    EXPECT_EQ(commands::enter_shortcut_capture(*state, t0).error().text(),
              "Stop the active capture before recording a shortcut.");
    flag->store(false);
  }
  EXPECT_FALSE(shortcut_manager::hotkeys_suppressed(t0));

  ASSERT_TRUE(commands::enter_shortcut_capture(*state, t0));
  EXPECT_TRUE(shortcut_manager::hotkeys_suppressed(t0 + 59s));
  EXPECT_FALSE(shortcut_manager::hotkeys_suppressed(t0 + 60s));
  // Entered again within the minute: the deadline is 60 s after the second entry.
  ASSERT_TRUE(commands::enter_shortcut_capture(*state, t0 + 30s));
  EXPECT_TRUE(shortcut_manager::hotkeys_suppressed(t0 + 89s));
  EXPECT_FALSE(shortcut_manager::hotkeys_suppressed(t0 + 90s));

  // Through the row: leaving clears it; both reset the slots' presses.
  EXPECT_EQ(call("cmd_set_shortcut_capture", {{"active", true}}), dd::success("null"));
  EXPECT_TRUE(shortcut_manager::hotkeys_suppressed());
  EXPECT_EQ(call("cmd_set_shortcut_capture", {{"active", false}}), dd::success("null"));
  EXPECT_FALSE(shortcut_manager::hotkeys_suppressed());
  EXPECT_EQ(presses_reset, 2);
  state->recording_active->store(true);
  EXPECT_EQ(call("cmd_set_shortcut_capture", {{"active", true}}),
            dd::failure_text("Stop the active capture before recording a shortcut."));
  EXPECT_EQ(presses_reset, 2);
}

}  // namespace
}  // namespace orvane::desktop_recording
