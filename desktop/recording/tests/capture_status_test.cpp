// The status record the pages poll, built over a data directory and settings file of the
// test's own: the lifecycles (the command line's recorder, a stop, processing), the
// stage and its label, the elapsed text, the call capture's level on a fake clock, the
// abandoned-capture marker, the latest output's error and a settings file that will
// not load; then the watcher step and the rows as the pages call them.
#include "orvane/desktop_recording/capture_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calls/call_capture.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::NativeCaptureHealth;

namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using base::timefmt::Clock;
using Tree = nlohmann::json;
using storage::RecordingMode;

// 2026-03-02 09:00:00 UTC.
constexpr std::int64_t t0 = 1'772'442'000;
const Clock::time_point at_t0 = Clock::time_point(std::chrono::seconds(t0));

jobs::ProcessingJob job(std::string title_or_empty, RecordingMode mode, jobs::JobState state,
                        std::optional<std::string> stage) {
  jobs::ProcessingJob j;
  j.id = jobs::new_job_id();
  if (!title_or_empty.empty()) j.title = std::move(title_or_empty);
  j.mode = mode;
  j.state = state;
  j.stage = std::move(stage);
  j.audio_path = "/tmp/a.wav";
  j.created_at = base::timefmt::local_from_unix(t0);
  return j;
}

class CaptureStatus : public test_support::DataDirTest {
 protected:
  CaptureStatus() {
    fs::create_directories(data_);
    services_.settings = std::make_shared<const desktop_state::Settings>(config_);
    services_.now = [this] { return now_; };
    services_.capture_level = [] { return 7u; };
  }

  Tree snapshot(bool full = false) { return capture_status_snapshot(*state_, full, services_); }

  void queue(const jobs::ProcessingJob& j) {
    fs::create_directories(jobs::jobs_dir());
    ASSERT_TRUE(jobs::write_job_to(jobs::job_path(j.id), j));
  }

  fs::path config_ = tmp_ / "config.toml";
  test_support::ScopedEnv home_{"HOME", tmp_.path().string()};
  test_support::ScopedEnv config_env_{"ORVANE_CONFIG_PATH", config_.string()};
  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  CaptureStatusServices services_;
  Clock::time_point now_ = at_t0;
};

TEST(CaptureStatusLabels, StageAndModeGiveTheLabel) {
  struct Case {
    std::string_view stage;
    std::optional<RecordingMode> mode;
    std::optional<std::string_view> label;
  };
  const Case cases[] = {
      {"transcribing", RecordingMode::QuickThought, "Transcribing quick thought"},
      {"transcribing", RecordingMode::LiveTranscript, "Transcribing meeting"},
      {"transcribing", std::nullopt, std::nullopt},
      {"diarizing", RecordingMode::Dictation, "Separating speakers"},
      {"summarizing", RecordingMode::QuickThought, "Generating memo summary"},
      {"saving", RecordingMode::Dictation, "Saving dictation"},
      {"Preparing transcript...", RecordingMode::Meeting, std::nullopt},
      {"closing-note", std::nullopt, "Closing note"},
      {"closing-note", RecordingMode::QuickThought, "Closing note"},
  };
  for (const auto& c : cases) EXPECT_EQ(processing_stage_label(c.stage, c.mode), c.label) << c.stage;
}

TEST(CaptureStatusLabels, ElapsedTextNeverGoesBelowZero) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "0:00"}, {59, "0:59"}, {123, "2:03"}, {3599, "59:59"}, {3600, "1:00:00"}, {36'061, "10:01:01"}, {-1, "0:00"}};
  for (const auto& [since, text] : cases) EXPECT_EQ(elapsed_since(t0, t0 + since), text) << since;
}

TEST(CaptureStatusLabels, CallCaptureLevelCountsOnlyWhileItsReportIsFresh) {
  const std::string stamp = base::timefmt::format_rfc3339(base::timefmt::to_utc(at_t0));
  NativeCaptureHealth loud{true, true, 40, 130, stamp};
  NativeCaptureHealth mic_only{true, false, 35, std::nullopt, stamp};
  NativeCaptureHealth garbled{true, true, 40, 50, "yesterday"};
  struct Case {
    std::optional<NativeCaptureHealth> health;
    int after_ms;
    std::uint32_t level;
  };
  const Case cases[] = {
      {loud, 0, 100},       {loud, 2000, 100},   {loud, 2001, 0}, {mic_only, 1500, 35},
      {garbled, 0, 0},      {std::nullopt, 5000, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recording_audio_level(c.health, at_t0 + std::chrono::milliseconds(c.after_ms), 7), c.level)
        << c.after_ms;
}

TEST(CaptureStatusLabels, LatestOutputCarriesItsActionOrItsError) {
  const RecordingErrorCode classify = [](std::string_view text, RecordingFailure context) -> std::string {
    if (text.find("no microphone") != std::string_view::npos) return "recording.no_microphone";
    return context == RecordingFailure::Start ? "recording.start_failed" : "recording.processing_failed";
  };
  const Tree empty = latest_output_tree({"empty-microphone", "Nothing heard", "/m/a.wav", "Silent.", "job-1"}, classify);
  EXPECT_EQ(empty, Tree::parse(R"({"kind":"empty-microphone","title":"Nothing heard","path":"/m/a.wav",)"
                               R"("detail":"Silent.","jobId":"job-1","noteSaved":false,"action":"open_recording_setup"})"));

  // A plain sentence the table does not know: the notice's own text, no error.
  const Tree plain = latest_output_tree({"error", "Recording not started", "", "Try again in a moment.", {}}, classify);
  EXPECT_FALSE(plain.contains("error"));
  EXPECT_FALSE(plain.contains("jobId"));
  EXPECT_EQ(plain["detail"], "Try again in a moment.");

  struct Case {
    std::string title;
    std::string detail;
    std::string code;
  };
  const Case mapped[] = {
      {"Recording not started", "no microphone found", "recording.no_microphone"},
      {"Recording not started", "open failed: os error 2", "recording.start_failed"},
      {"Recording saved", "writer panicked at src/x.rs", "recording.processing_failed"},
      {"Recording saved", "Native call capture failed before audio", "recording.processing_failed"},
  };
  for (const auto& c : mapped) {
    const Tree tree = latest_output_tree({"preserved-capture", c.title, "/m/a.wav", c.detail, {}}, classify);
    ASSERT_TRUE(tree.contains("error")) << c.detail;
    EXPECT_EQ(tree["error"]["code"], c.code) << c.detail;
    EXPECT_EQ(tree["detail"], tree["error"]["message"]) << c.detail;
  }
  // Other kinds pass through unchanged, however technical their detail.
  EXPECT_FALSE(latest_output_tree({"saved", "Notes", "/m/a.md", "ENOENT", {}}, classify).contains("error"));
}

// The table the pages' tests take their outcomes from holds the program's own answers,
// every one of them: a row is what the status sends for its outcome (whether it names a
// saved note among it), and the rows' kinds are the program's whole list.
TEST(CaptureStatusLabels, TheOutcomesTableIsTheProgramsOwnAnswer) {
  const RecordingErrorCode program = [](std::string_view text, RecordingFailure context) {
    using desktop_calls::call_capture::ErrorContext;
    const ErrorContext where = context == RecordingFailure::Start        ? ErrorContext::Start
                               : context == RecordingFailure::Processing ? ErrorContext::Processing
                                                                         : ErrorContext::Stop;
    return std::string(desktop_calls::call_capture::recording_error_code(text, where));
  };
  const Tree table = Tree::parse(test_support::read_text(PELLUM_CAPTURE_OUTCOMES));
  std::set<std::string> kinds;
  for (const Tree& row : table.at("outcomes")) {
    const desktop_state::LatestOutput output{row.at("kind"), row.at("title"), row.at("path"), row.at("detail"),
                                             row.contains("jobId") ? std::optional<std::string>(row["jobId"])
                                                                   : std::nullopt};
    EXPECT_EQ(latest_output_tree(output, program), row);
    kinds.insert(output.kind);
  }
  std::set<std::string> listed;
  for (const auto& kind : desktop_state::output_kinds) listed.insert(std::string(kind.kind));
  EXPECT_EQ(kinds, listed);
}

TEST_F(CaptureStatus, IdleAnswersEveryKeyInByteOrder) {
  const Tree record = snapshot();
  EXPECT_EQ(record["lifecycle"], "idle");
  EXPECT_EQ(record["recording"], false);
  EXPECT_EQ(record["audioLevel"], 0);
  EXPECT_TRUE(record["elapsed"].is_null());
  EXPECT_TRUE(record["configWarning"].is_null()) << "a missing settings file loads as the defaults";
  EXPECT_EQ(record["updateState"]["phase"], "available");
  EXPECT_FALSE(record.contains("transcriptionSetup"));
  const std::string text = record.dump();
  EXPECT_LT(text.find("\"abandonedCapture\""), text.find("\"audioLevel\""));
  EXPECT_EQ(record.size(), 29u);
}

TEST_F(CaptureStatus, TheCommandLinesRecorderShowsAsRecording) {
  test_support::LockHolder recorder(file("recording.pid"));
  put("recording-start.txt", std::to_string(t0 - 123) + "\n");
  const Tree record = snapshot();
  EXPECT_EQ(record["lifecycle"], "recording");
  EXPECT_EQ(record["recording"], true);
  EXPECT_EQ(record["pid"], recorder.pid());
  EXPECT_EQ(record["elapsed"], "2:03");
  EXPECT_EQ(record["recordingStartedAt"], t0 - 123);
  EXPECT_EQ(record["audioLevel"], 7);
  EXPECT_TRUE(record["liveTranscript"].is_object());
  EXPECT_EQ(record["startedFromCall"], false) << "the flag belongs to this application's recordings";
}

// The mute sentinel, set before the recording or during it, shows only while one records.
TEST_F(CaptureStatus, TheMicrophoneMuteShowsWhileARecordingRuns) {
  put("mic_mute", "");
  EXPECT_EQ(snapshot()["micMuted"], false) << "nothing records";
  state_->recording_active->store(true);
  EXPECT_EQ(snapshot()["micMuted"], true);
  fs::remove(file("mic_mute"));
  EXPECT_EQ(snapshot()["micMuted"], false);
}

TEST_F(CaptureStatus, StartFileReadsDigitsWithAnOptionalPlus) {
  state_->recording_active->store(true);
  const std::pair<std::string, Tree> cases[] = {
      {"+" + std::to_string(t0 - 123), "2:03"}, {std::to_string(t0 + 60), "0:00"}, {"-1", nullptr},
      {"12ab", nullptr},                        {"", nullptr},                       {"++5", nullptr},
  };
  for (const auto& [text, elapsed] : cases) {
    put("recording-start.txt", text);
    EXPECT_EQ(snapshot()["elapsed"], elapsed) << text;
  }
  fs::remove(file("recording-start.txt"));
  EXPECT_TRUE(snapshot()["elapsed"].is_null());
}

TEST_F(CaptureStatus, AStopUnderWayIsClosingTheNoteAndHidesTheCountdown) {
  services_.call_end_countdown = [] { return std::optional<CallEndTimer>({"Zoom", 12}); };
  state_->recording_active->store(true);
  EXPECT_EQ(snapshot()["callEndCountdown"], Tree::parse(R"({"app":"Zoom","secondsLeft":12})"));

  state_->recording_stop_requested->store(true);
  state_->status_text->set("Transcribing");
  const Tree record = snapshot();
  EXPECT_EQ(record["lifecycle"], "stopping");
  EXPECT_EQ(record["stopping"], true);
  EXPECT_EQ(record["recording"], true);
  EXPECT_EQ(record["processingStage"], "closing-note");
  EXPECT_EQ(record["processingStageLabel"], "Closing note");
  EXPECT_TRUE(record["callEndCountdown"].is_null());
}

TEST_F(CaptureStatus, ActiveJobsShowAsProcessingWithTheirLabels) {
  queue(job("", RecordingMode::QuickThought, jobs::JobState::Transcribing, "transcribing"));
  const Tree record = snapshot();
  EXPECT_EQ(record["lifecycle"], "processing");
  EXPECT_EQ(record["processing"], true);
  EXPECT_EQ(record["recordingMode"], "quick-thought");
  EXPECT_EQ(record["processingStage"], "transcribing");
  EXPECT_EQ(record["processingStageLabel"], "Transcribing quick thought");
  EXPECT_EQ(record["processingJobCount"], 1);
  ASSERT_EQ(record["processingJobs"].size(), 1u);
  const Tree& view = record["processingJobs"][0];
  EXPECT_EQ(view["title"], "Quick thought");
  EXPECT_EQ(view["state"], "transcribing");
  EXPECT_EQ(view["stageLabel"], "Transcribing quick thought");
  EXPECT_TRUE(view["outputPath"].is_null());
  EXPECT_TRUE(view["wordCount"].is_null());
}

TEST_F(CaptureStatus, AStaleProcessingFlagAndLineAreClearedWhenNothingIsQueued) {
  state_->processing_active->store(true);
  state_->status_text->set("Transcribing 1 of 2");
  const Tree record = snapshot();
  EXPECT_EQ(record["processing"], false);
  EXPECT_EQ(record["lifecycle"], "idle");
  EXPECT_FALSE(state_->processing_active->load());
  EXPECT_EQ(state_->status_text->get(), std::nullopt);
  EXPECT_TRUE(record["processingStage"].is_null());
}

TEST_F(CaptureStatus, AnAbandonedMarkerCountsOnlyWhenItNamesARegularFile) {
  put("capture.wav", "RIFF");
  put("abandoned-capture", file("capture.wav").string() + "\n");
  EXPECT_EQ(snapshot()["abandonedCapture"], file("capture.wav").string());

  // While a start is under way the marker is neither shown nor touched.
  state_->recording_starting->store(true);
  EXPECT_TRUE(snapshot()["abandonedCapture"].is_null());
  EXPECT_TRUE(fs::exists(file("abandoned-capture")));
  state_->recording_starting->store(false);

  fs::create_directories(file("folder"));
  fs::create_symlink(file("capture.wav"), file("link.wav"));
  for (const char* target : {"folder", "link.wav", "missing.wav"}) {
    put("abandoned-capture", file(target).string());
    EXPECT_TRUE(snapshot()["abandonedCapture"].is_null()) << target;
    EXPECT_FALSE(fs::exists(file("abandoned-capture"))) << target;
  }
}

TEST_F(CaptureStatus, AMalformedSettingsFileIsReportedWithItsPosition) {
  test_support::write_text(config_, "output_dir = \"/tmp/m\"\n[recording\n");
  const Tree warning = snapshot()["configWarning"];
  ASSERT_TRUE(warning.is_object());
  EXPECT_EQ(warning["path"], config_.string());
  EXPECT_TRUE(warning["error"].get<std::string>().starts_with("Pellum config exists but is malformed at line 2, column "))
      << warning["error"];
  EXPECT_TRUE(warning["error"].get<std::string>().ends_with("."));
  EXPECT_EQ(warning["engine"], "auto");
  EXPECT_EQ(warning["model"], "small");
  EXPECT_EQ(warning["outputDir"], (tmp_ / "meetings").string());
}

TEST_F(CaptureStatus, CallOriginShowsOnlyWhileThisApplicationRecords) {
  state_->started_from_call->store(true);
  state_->auto_record_app->set("zoom.us");
  EXPECT_EQ(snapshot()["startedFromCall"], false);
  EXPECT_TRUE(snapshot()["autoRecordApp"].is_null());
  state_->recording_starting->store(true);
  EXPECT_EQ(snapshot()["startedFromCall"], true);
  EXPECT_EQ(snapshot()["autoRecordApp"], "zoom.us");
}

TEST_F(CaptureStatus, StatusAddsTheTranscriptionSetUp) {
  EXPECT_TRUE(snapshot(true).contains("standalone_live"));
  EXPECT_FALSE(snapshot(true).contains("activation")) << "no set-up service, no set-up records";

  services_.transcription_setup = [](const config::Config&, const desktop_state::commands::ActivationProgress&) {
    return TranscriptionSetup{Tree::object({{"ready", true}}),
                              Tree::object({{"needsSetup", false}, {"activation", "batch"}}),
                              Tree::object({{"needsSetup", true}, {"activation", "live"}})};
  };
  const Tree record = snapshot(true);
  EXPECT_EQ(record["activation"], "live") << "only the live surface needs set-up";
  EXPECT_EQ(record["transcriptionSetup"]["needsSetup"], true);
  EXPECT_EQ(record["batch_transcription"]["ready"], true);
  EXPECT_FALSE(snapshot(false).contains("activation"));
}

TEST_F(CaptureStatus, WatcherStepCountsOnlyStageChanges) {
  SeenProcessingStage seen;
  std::atomic<bool> processing{true};
  desktop_state::Guarded<std::optional<std::string>> line{std::string("old")};
  EXPECT_TRUE(sync_processing_status(seen, processing, line)) << "the first step always counts";
  EXPECT_FALSE(processing.load());
  EXPECT_EQ(line.get(), std::nullopt);
  EXPECT_FALSE(sync_processing_status(seen, processing, line));

  queue(job("Standup", RecordingMode::Meeting, jobs::JobState::Summarizing, "Generating summary..."));
  const auto worker = jobs::create_worker_guard();
  ASSERT_TRUE(storage::pid::set_processing_status("summarizing", RecordingMode::Meeting, "Standup", "x", 1));
  EXPECT_TRUE(sync_processing_status(seen, processing, line));
  EXPECT_TRUE(processing.load());
  EXPECT_EQ(line.get(), "Generating summary...");
  EXPECT_FALSE(sync_processing_status(seen, processing, line));
}

class CaptureStatusRows : public CaptureStatus {
 protected:
  CaptureStatusRows() {
    managed_.manage(state_);
    bind_capture_status_rows(rows_, services_);
  }
  dd::Answer call(const char* name, std::string_view args = "{}") {
    return invoke_.answer(name, *json::parse_value(args));
  }

  dd::Rows rows_;
  dd::Grants grants_ = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_capture_status","cmd_status","cmd_processing_jobs",)"
      R"("cmd_list_devices","cmd_resummarize_status"]}})");
  dd::Managed managed_;
  desktop_test_support::FakeInvoke invoke_{rows_, grants_, managed_};
};

TEST_F(CaptureStatusRows, RowsAnswerAsThePagesReadThem) {
  const dd::Answer status = call("cmd_capture_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_TRUE(status.json.starts_with(R"({"abandonedCapture":null,"audioLevel":0,)")) << status.json;

  EXPECT_EQ(call("cmd_resummarize_status"), dd::success(R"({"path":null,"running":false})"));
  state_->resummarize_status->set("/m/2026-03-02 standup.md");
  EXPECT_EQ(call("cmd_resummarize_status"), dd::success(R"({"path":"/m/2026-03-02 standup.md","running":true})"));

  for (int i = 0; i < 3; ++i) queue(job("Job " + std::to_string(i), RecordingMode::Meeting, jobs::JobState::Queued, {}));
  EXPECT_EQ(Tree::parse(call("cmd_processing_jobs").json).size(), 3u);
  EXPECT_EQ(Tree::parse(call("cmd_processing_jobs", R"({"limit":2})").json).size(), 2u);
  EXPECT_FALSE(call("cmd_processing_jobs", R"({"limit":-1})").ok);
}

TEST_F(CaptureStatusRows, DeviceListWithoutASoundServerKeepsTheConfiguredDevice) {
  test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (tmp_ / "none.sock").string());
  test_support::write_text(config_, "[recording]\ndevice = \"Gone USB Mic (48000Hz, 1 ch)\"\n");
  EXPECT_EQ(call("cmd_list_devices"),
            dd::success(R"j({"configured_device":"Gone USB Mic (48000Hz, 1 ch)","devices":[],"entries":[]})j"));
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
