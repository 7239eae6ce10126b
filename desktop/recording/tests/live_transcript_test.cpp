// The live transcript commands and session worker in a temporary data directory: the
// gate under concurrent starts, the stop of this program's session and of another
// process's (real children holding the pid file), the shortcut, the status record, the
// worker's hand-over and events over a core session that needs no microphone, and the
// live section of the instruction files.
#include "orvane/storage/pid.hpp"
#include "orvane/desktop_recording/live_transcript.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fmt/core.h>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/live_transcriber/standalone_run.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace fs = std::filesystem;
namespace lt = live::live_transcript;
using desktop_test_support::FakeShell;
using test_support::ChildProcess;
using test_support::PellumNamedSleep;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::write_text;

// A core session that needs no microphone: it waits for its stop flag, then answers
// what the test set.
struct FakeSession {
  std::mutex mutex;
  int runs = 0;
  bool stop_was_set_at_start = false;
  std::expected<lt::LiveTranscriptSummary, OrvaneError> result = lt::LiveTranscriptSummary{};
};

class LiveTranscript : public test_support::DataDirTest {
 protected:
  LiveTranscript()
      : home_("HOME", tmp_.path().string()), config_env_("ORVANE_CONFIG_PATH", (tmp_ / "config.toml").string()) {
    write_text(tmp_ / "config.toml", fmt::format("output_dir = \"{}\"\n", (tmp_ / "meetings").string()));
    fs::create_directories(tmp_ / "meetings");
    (void)shell_.create_window({.label = "main", .page = "pellum.html"});
    services_.shell = [this] { return &shell_; };
    services_.state = state_;
    services_.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services_.preflight_microphone = [this] { return preflight_; };
    services_.refresh_capture_indicators = [this] { ++refreshes_; };
    services_.start_processing_follow_up = [this] { ++follow_ups_; };
    services_.spawn = [this](std::function<void()> work) {
      std::lock_guard lock(threads_mutex_);
      threads_.emplace_back(std::move(work));
      return true;
    };
    services_.run_session = [session = session_](std::shared_ptr<std::atomic<bool>> stop, const config::Config&,
                                                 std::optional<live::live_partials::LivePartialPublisher>,
                                                 live_transcriber::StandaloneServices) {
      {
        std::lock_guard lock(session->mutex);
        ++session->runs;
        session->stop_was_set_at_start = stop->load();
      }
      // Bounded so a broken test ends; no assertion rests on how long this takes.
      for (int i = 0; i < 30'000 && !stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(session->mutex);
      return session->result;
    };
  }
  ~LiveTranscript() override { join_workers(); }

  void join_workers() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  std::vector<FakeShell::Emitted> events(std::string_view name) const {
    std::vector<FakeShell::Emitted> found;
    for (auto& e : shell_.emitted())
      if (e.event == name) found.push_back(e);
    return found;
  }

  // A saved session: a WAV and its transcript beside it.
  lt::LiveTranscriptSummary saved(double seconds = 63.4) {
    const auto wav = data_ / "live-sessions" / "20260305-140700000.wav";
    put("live-sessions/20260305-140700000.wav", "RIFF");
    put("live-sessions/20260305-140700000.jsonl", "");
    return {wav, 3, seconds};
  }

  ScopedEnv home_;
  ScopedEnv config_env_;
  FakeShell shell_;
  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
  capture::MicrophonePreflight preflight_;
  std::atomic<int> refreshes_{0};
  std::atomic<int> follow_ups_{0};
  LiveTranscriptServices services_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

// ---- Start, the gate and the preflight ----

TEST_F(LiveTranscript, ConcurrentStartsMakeOneSession) {
  constexpr int starts = 8;
  std::vector<std::expected<void, RecordingError>> results(starts);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < starts; ++i)
      callers.emplace_back([&, i] { results[i] = start_live_transcript(services_); });
  }
  int started = 0;
  for (const auto& r : results) {
    if (r) {
      ++started;
    } else {
      EXPECT_EQ(r.error().text(), "Live transcript already active");
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(events("live-transcript:started").size(), 1u);
  EXPECT_EQ(events("live-transcript:started")[0].payload, "null");

  ASSERT_TRUE(stop_live_transcript(*state_));
  join_workers();
  EXPECT_EQ(session_->runs, 1);
  EXPECT_FALSE(state_->live_transcript_active->load());
  EXPECT_FALSE(state_->live_transcript_stopping->load());
}

TEST_F(LiveTranscript, TheGateRefusesWhatAlreadyRunsAndReleasesOnlyItsOwnClaim) {
  struct Case {
    const char* name;
    std::function<void(desktop_state::AppState&)> arrange;
    std::string refusal;
    bool active_after;
  };
  std::optional<test_support::LockHolder> recorder;  // another process's recording
  const std::vector<Case> cases = {
      {"a shortcut is being chosen",
       [this](desktop_state::AppState&) {
         services_.capture_action_refusal = [] { return "Finish choosing a shortcut before starting a capture."; };
       },
       "Finish choosing a shortcut before starting a capture.", false},
      {"an update installs", [](desktop_state::AppState& s) { s.update_installing->store(true); },
       "Pellum is installing an update. Try again when it finishes.", false},
      {"voice runs", [](desktop_state::AppState& s) { s.voice_session_active->store(true); },
       "Voice is running — close it before starting a live transcript", false},
      {"already active", [](desktop_state::AppState& s) { s.live_transcript_active->store(true); },
       "Live transcript already active", true},
      {"this program records", [](desktop_state::AppState& s) { s.recording_active->store(true); },
       "Recording already in progress — it already includes a live transcript", false},
      {"another process records",
       [&](desktop_state::AppState&) { recorder.emplace(file("recording.pid")); },
       "Recording already in progress — it already includes a live transcript", false},
      {"dictation runs", [](desktop_state::AppState& s) { s.dictation_active->store(true); },
       "Dictation in progress — stop dictation first", false},
  };
  for (const auto& c : cases) {
    state_ = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
    services_.state = state_;
    services_.capture_action_refusal = nullptr;
    recorder.reset();
    fs::remove(file("recording.pid"));
    c.arrange(*state_);
    const auto started = start_live_transcript(services_);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().text(), c.refusal) << c.name;
    EXPECT_EQ(state_->live_transcript_active->load(), c.active_after) << c.name;
    // A refused start does not touch the recording that runs.
    if (std::string(c.name) == "this program records") {
      EXPECT_TRUE(state_->recording_active->load());
    }
  }
  EXPECT_EQ(session_->runs, 0);
  EXPECT_TRUE(events("live-transcript:started").empty());
}

TEST_F(LiveTranscript, APreflightRefusalLeavesNothingAndWarningsReachThePages) {
  preflight_.refusal = "Pellum does not have microphone permission, so this recording would capture silence.";
  const auto refused = start_live_transcript(services_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), *preflight_.refusal);
  EXPECT_FALSE(state_->live_transcript_active->load());
  EXPECT_FALSE(live_transcript_status(services_)["active"].get<bool>());
  join_workers();
  EXPECT_EQ(session_->runs, 0);

  preflight_ = {};
  preflight_.warnings = {"The sound server has not confirmed the microphone."};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_live_transcript(services_));
  const auto stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_NE(stderr_text.find("[live-transcript] The sound server has not confirmed the microphone.\n"),
            std::string::npos);
  ASSERT_EQ(events("live-transcript:warning").size(), 1u);
  EXPECT_EQ(events("live-transcript:warning")[0].payload, "\"The sound server has not confirmed the microphone.\"");
  EXPECT_FALSE(events("live-transcript:warning")[0].target);
  ASSERT_TRUE(stop_live_transcript(*state_));
}

TEST_F(LiveTranscript, AStopAskedBeforeTheStartDoesNotEndTheNewSession) {
  state_->live_transcript_stopping->store(true);
  ASSERT_TRUE(start_live_transcript(services_));
  // The worker has started; it must not have seen the earlier stop.
  for (int i = 0; i < 30'000; ++i) {
    std::lock_guard lock(session_->mutex);
    if (session_->runs > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(state_->live_transcript_active->load());
  ASSERT_TRUE(stop_live_transcript(*state_));
  join_workers();
  EXPECT_FALSE(session_->stop_was_set_at_start);
}

// ---- Stop ----

TEST_F(LiveTranscript, StopSignalsOnlyALivePellumOwnerAfterWritingTheSentinel) {
  EXPECT_EQ(stop_live_transcript(*state_).error().text(), "No live transcript session active");

  const auto dead = test_support::dead_pid();
  put("live-transcript.pid", std::to_string(dead));
  EXPECT_EQ(stop_live_transcript(*state_).error().text(), "No live transcript session active");
  EXPECT_FALSE(fs::exists(file("live-transcript.pid")));  // a dead owner's file goes

  // A file nobody holds that names a running program, a Pellum one or not, is no
  // session: nothing it names is signalled.
  ChildProcess stranger(test_support::sleep_argv());
  PellumNamedSleep pellum;
  ChildProcess named(pellum.argv());
  for (const std::uint32_t other : {stranger.pid(), named.pid()}) {
    put("live-transcript.pid", std::to_string(other));
    EXPECT_EQ(stop_live_transcript(*state_).error().text(), "No live transcript session active");
    EXPECT_FALSE(fs::exists(file("recording.stop")));
    EXPECT_EQ(::kill(static_cast<pid_t>(other), 0), 0);
  }

  // `pellum live` in another process, holding the file: the sentinel, then the signal.
  test_support::LockHolder cli(file("live-transcript.pid"));
  ASSERT_TRUE(stop_live_transcript(*state_));
  EXPECT_EQ(read_text(file("recording.stop")), "stop");
  const int status = cli.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(LiveTranscript, StopOfThisProgramsSessionOnlySetsItsFlag) {
  ASSERT_TRUE(start_live_transcript(services_));
  ASSERT_TRUE(stop_live_transcript(*state_));
  EXPECT_FALSE(fs::exists(file("recording.stop")));
  join_workers();
  EXPECT_FALSE(state_->live_transcript_active->load());
}

// ---- The shortcut ----

TEST_F(LiveTranscript, TheShortcutTogglesOnPressesAndIgnoresReleases) {
  start_live_transcript_from_shortcut(services_, false);
  EXPECT_FALSE(state_->live_transcript_active->load());  // the shortcut is off

  state_->live_shortcut_enabled->store(true);
  services_.hotkeys_suppressed = [] { return true; };
  start_live_transcript_from_shortcut(services_, false);
  EXPECT_FALSE(state_->live_transcript_active->load());
  services_.hotkeys_suppressed = [] { return false; };

  preflight_.refusal = "never asked: the shortcut runs no preflight";
  start_live_transcript_from_shortcut(services_, false);
  EXPECT_TRUE(state_->live_transcript_active->load());
  start_live_transcript_from_shortcut(services_, true);
  EXPECT_FALSE(state_->live_transcript_stopping->load());
  start_live_transcript_from_shortcut(services_, false);
  EXPECT_TRUE(state_->live_transcript_stopping->load());
  join_workers();
  EXPECT_EQ(session_->runs, 1);
  EXPECT_EQ(events("live-transcript:started").size(), 1u);

  // A refusal is silent.
  state_->recording_active->store(true);
  start_live_transcript_from_shortcut(services_, false);
  EXPECT_FALSE(state_->live_transcript_active->load());
  EXPECT_EQ(events("live-transcript:started").size(), 1u);
}

// ---- Status and the small lookups ----

TEST_F(LiveTranscript, StatusReportsTheSessionAndTheCoachWindowContract) {
  lt::LiveSessionStatus sidecar;
  sidecar.active = true;
  sidecar.source = lt::LiveSource::RecordingSidecar;
  sidecar.line_count = 7;
  sidecar.duration_secs = std::numeric_limits<double>::quiet_NaN();
  sidecar.latest_final_age_secs = 1.5;
  sidecar.diagnostic = "sidecar heartbeat stale";
  services_.session_status = [&] { return sidecar; };
  const auto status = live_transcript_status(services_);
  std::vector<std::string> keys;
  for (const auto& [key, _] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "line_count", "duration_secs", "latestFinalAgeSecs", "audioLevel",
                                            "source", "diagnostic", "copilotWindowContract"}));
  EXPECT_TRUE(status["active"].get<bool>());
  EXPECT_EQ(status["line_count"], 7);
  EXPECT_TRUE(status["duration_secs"].is_null());
  EXPECT_EQ(status["latestFinalAgeSecs"], 1.5);
  EXPECT_EQ(status["audioLevel"], 0);  // the level is this program's own session's only
  EXPECT_EQ(status["source"], "recording-sidecar");
  EXPECT_EQ(status["diagnostic"], "sidecar heartbeat stale");
  const auto& window = status["copilotWindowContract"];
  for (const char* key : {"decision", "show", "capabilities", "warn_before_show", "warning"})
    EXPECT_TRUE(window.contains(key)) << key;
  EXPECT_EQ(window["show"].get<bool>(), !window["warn_before_show"].get<bool>());

  services_.session_status = [] { return lt::LiveSessionStatus{}; };
  const auto idle = live_transcript_status(services_);
  EXPECT_FALSE(idle["active"].get<bool>());
  EXPECT_TRUE(idle["source"].is_null());
  EXPECT_TRUE(idle["latestFinalAgeSecs"].is_null());
}

TEST_F(LiveTranscript, TheAttachmentSentenceNamesWhoseCaptureTheCursorFollows) {
  PellumNamedSleep pellum;
  ChildProcess other(pellum.argv());
  const auto me = std::to_string(::getpid());
  const auto them = std::to_string(other.pid());
  struct Case {
    std::optional<std::string> recording;
    std::optional<std::string> live;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {me, them, "Attached to the recording event cursor for PID " + me + "."},
      {them, me, "Attached to the shared event cursor; recording remains owned by PID " + them + "."},
      {std::nullopt, me, "Attached to the live transcript event cursor for PID " + me + "."},
      {std::nullopt, them, "Attached to the shared event cursor; live transcript remains owned by PID " + them + "."},
      {std::nullopt, std::nullopt, "Waiting for a recording or live transcript to publish speech."},
  };
  // This process's own session holds its claim, as a running one does; another's is held
  // by another process, which wrote the pid shown.
  std::vector<std::unique_ptr<test_support::LockHolder>> others;
  const auto place = [&](const char* name, const std::optional<std::string>& owner) {
    if (!owner) return;
    if (*owner == me)
      ASSERT_TRUE(storage::pid::create_pid_file(file(name)));
    else
      others.push_back(std::make_unique<test_support::LockHolder>(file(name), *owner));
  };
  const auto clear = [&](const char* name) { ASSERT_TRUE(storage::pid::remove_pid_file(file(name))); };
  for (const auto& c : cases) {
    others.clear();
    clear("recording.pid");
    clear("live-transcript.pid");
    place("recording.pid", c.recording);
    place("live-transcript.pid", c.live);
    EXPECT_EQ(live_cursor_attachment_message(), c.sentence);
  }
  clear("recording.pid");
  clear("live-transcript.pid");
}

TEST(LiveTranscriptLookups, ModelSizesAndAppleScriptQuoting) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> sizes = {
      {"tiny.en", "~75 MB"},        {"base", "~142 MB"},         {"small.en", "~466 MB"},
      {"medium", "~1.5 GB"},        {"large-v3", "~3.0 GB"},     {"large-v3-turbo-q5_0", "~574 MB"},
      {"large-v3-turbo", std::nullopt}, {"Base", std::nullopt},
  };
  for (const auto& [id, label] : sizes) EXPECT_EQ(model_size_label(id), label) << id;
  EXPECT_EQ(escape_applescript_string("a\\b \"c\"\nd"), "a\\\\b \\\"c\\\" d");
}

// ---- The session worker ----

TEST_F(LiveTranscript, ANormalStopQueuesTheAudioAndAnnouncesTheJob) {
  session_->result = saved();
  state_->live_transcript_active->store(true);  // the gate's claim
  state_->live_transcript_stopping->store(true);
  testing::internal::CaptureStderr();
  run_live_transcript_session(services_);
  const auto stderr_text = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(state_->live_transcript_active->load());
  EXPECT_NE(stderr_text.find(fmt::format("[live-transcript] ended: 3 lines in 63s; saved to {}\n",
                                         session_->result->path.string())),
            std::string::npos)
      << stderr_text;
  const auto stopped = events("live-transcript:stopped");
  ASSERT_EQ(stopped.size(), 1u);
  const auto payload = nlohmann::json::parse(stopped[0].payload);
  EXPECT_EQ(payload["lines"], 3);
  EXPECT_EQ(payload["duration_secs"], 63.4);
  EXPECT_EQ(payload["path"], session_->result->path.string());
  EXPECT_TRUE(payload["processing"].get<bool>());
  ASSERT_TRUE(payload["processing_job_id"].is_string());
  EXPECT_TRUE(payload["processing_error"].is_null());
  EXPECT_TRUE(fs::exists(session_->result->path));  // the session's own copy stays
  EXPECT_TRUE(state_->processing_active->load());
  EXPECT_EQ(follow_ups_.load(), 1);
  EXPECT_GE(refreshes_.load(), 2);
}

TEST_F(LiveTranscript, WhatTheWorkerQueuesFollowsTheSetting) {
  struct Case {
    const char* promote;
    bool wav;
  };
  for (const Case c : {Case{"preserve", true}, Case{"off", true}, Case{"process", false}}) {
    write_text(tmp_ / "config.toml", fmt::format("output_dir = \"{}\"\n[live_transcript]\npromote_on_stop = \"{}\"\n",
                                                 (tmp_ / "meetings").string(), c.promote));
    auto summary = saved();
    if (!c.wav) summary.path.replace_extension("jsonl");
    session_->result = summary;
    state_->live_transcript_active->store(true);
    state_->live_transcript_stopping->store(true);
    run_live_transcript_session(services_);
    const auto stopped = events("live-transcript:stopped");
    ASSERT_FALSE(stopped.empty()) << c.promote;
    const auto payload = nlohmann::json::parse(stopped.back().payload);
    EXPECT_FALSE(payload["processing"].get<bool>()) << c.promote;
    EXPECT_TRUE(payload["processing_error"].is_null()) << c.promote;
  }
  EXPECT_EQ(follow_ups_.load(), 0);
}

TEST_F(LiveTranscript, AQueueFailureKeepsTheCaptureAndSaysSo) {
  session_->result = saved();
  put("jobs", "a file where the jobs folder should be");
  state_->live_transcript_active->store(true);
  state_->live_transcript_stopping->store(true);
  run_live_transcript_session(services_);
  const auto payload = nlohmann::json::parse(events("live-transcript:stopped").at(0).payload);
  EXPECT_FALSE(payload["processing"].get<bool>());
  EXPECT_TRUE(payload["processing_error"].get<std::string>().starts_with(
      "Your audio and live transcript are safe, but background processing could not start:"));
  const auto latest = state_->latest_output->get();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->kind, "preserved-capture");
  EXPECT_EQ(latest->title, "Meeting saved, processing not started");
  EXPECT_EQ(latest->path, session_->result->path.string());
  EXPECT_TRUE(fs::exists(session_->result->path));
}

TEST_F(LiveTranscript, AFailedSessionReportsItsErrorOnlyToAMainWindow) {
  session_->result = std::unexpected(OrvaneError(IoError(IoErrorKind::Other, "microphone vanished")));
  state_->live_transcript_active->store(true);
  state_->live_transcript_stopping->store(true);
  testing::internal::CaptureStderr();
  run_live_transcript_session(services_);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[live-transcript] error: "), std::string::npos);
  ASSERT_EQ(events("live-transcript:error").size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(events("live-transcript:error")[0].payload)["error"].is_string());
  EXPECT_TRUE(events("live-transcript:stopped").empty());
  EXPECT_FALSE(state_->live_transcript_active->load());

  // Without a main window the end is not announced at all.
  (void)shell_.close_window("main");
  state_->live_transcript_active->store(true);
  state_->live_transcript_stopping->store(true);
  run_live_transcript_session(services_);
  EXPECT_EQ(events("live-transcript:error").size(), 1u);
  EXPECT_FALSE(state_->live_transcript_active->load());
}

TEST_F(LiveTranscript, ACaptureOwnedElsewhereEndsTheWorkerBeforeAnyMicrophone) {
  auto held = live_transcriber::start_standalone_relay();
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->server) << "the relay could not start here: " << held->warning.value_or("");
  state_->live_transcript_active->store(true);
  run_live_transcript_session(services_);
  EXPECT_EQ(session_->runs, 0);
  EXPECT_FALSE(state_->live_transcript_active->load());
  const auto errors = events("live-transcript:error");
  ASSERT_EQ(errors.size(), 1u);
  const auto text = nlohmann::json::parse(errors[0].payload)["error"].get<std::string>();
  EXPECT_TRUE(text.starts_with("Another Pellum process")) << text;
  EXPECT_TRUE(events("live-transcript:stopped").empty());
  // The section placed for the session is gone again.
  EXPECT_EQ(read_text(data_ / "assistant" / "CLAUDE.md").find("LIVE_TRANSCRIPT_START"), std::string::npos);
}

// ---- The live section of the instruction files ----

TEST_F(LiveTranscript, TheSectionGoesInAtTheEndAndComesOutWithoutTouchingTheRest) {
  const auto ws = data_ / "assistant";
  fs::create_directories(ws);
  const auto section = desktop_main::assistant::live_transcript_section();
  struct Case {
    const char* name;
    std::string before;
    std::string after_start;
    std::string after_stop;
  };
  const std::string body = "# Instructions\n\nkeep me";
  const std::vector<Case> cases = {
      {"an old section with text after it", body + "\n" + section + "\ntrailing words\n",
       // What stood on either side of the old section, each with its own line ends.
       body + "\n\n\n\ntrailing words" + section, body + "\n\n\n\ntrailing words\n"},
      {"a stray end marker", "before <!-- LIVE_TRANSCRIPT_END --> after\n",
       "before  after" + section, "before  after\n"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"CLAUDE.md", "AGENTS.md"}) write_text(ws / name, c.before);
    mark_live_transcript_section(ws, true);
    EXPECT_EQ(read_text(ws / "CLAUDE.md"), c.after_start) << c.name;
    EXPECT_EQ(read_text(ws / "AGENTS.md"), c.after_start) << c.name;
    mark_live_transcript_section(ws, true);  // twice: still one section
    EXPECT_EQ(read_text(ws / "CLAUDE.md"), c.after_start) << c.name;
    mark_live_transcript_section(ws, false);
    EXPECT_EQ(read_text(ws / "CLAUDE.md"), c.after_stop) << c.name;
  }
}

TEST_F(LiveTranscript, AnUnreadableFileIsLeftAloneAndPlantedLinksAreNotFollowed) {
  const auto ws = data_ / "assistant";
  fs::create_directories(ws / "CLAUDE.md");  // cannot be read as a file
  write_text(ws / "CLAUDE.md" / "inside", "x");
  write_text(tmp_ / "victim", "precious");
  fs::create_symlink(tmp_ / "victim", ws / "AGENTS.md.tmp");
  fs::create_symlink(tmp_ / "victim", ws / ".AGENTS.md.tmp");
  mark_live_transcript_section(ws, true);
  EXPECT_TRUE(fs::is_directory(ws / "CLAUDE.md"));
  EXPECT_EQ(read_text(ws / "CLAUDE.md" / "inside"), "x");
  EXPECT_EQ(read_text(tmp_ / "victim"), "precious");
  // A missing file counts as empty.
  EXPECT_EQ(read_text(ws / "AGENTS.md"), desktop_main::assistant::live_transcript_section());
}

// ---- The rows ----

TEST_F(LiveTranscript, TheRowsAnswerAsThePagesExpect) {
  namespace dd = desktop_dispatch;
  dd::Rows rows;
  const auto grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_start_live_transcript","cmd_stop_live_transcript",)"
      R"("cmd_live_transcript_status"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
  services_.runtime = [&] { return &invoke.runtime(); };
  bind_live_transcript_rows(rows, services_);
  EXPECT_EQ(invoke.answer("cmd_stop_live_transcript", nlohmann::json::object()),
            dd::answer_error("No live transcript session active"));
  EXPECT_EQ(invoke.answer("cmd_start_live_transcript", nlohmann::json::object()), dd::success("null"));
  const auto status = invoke.answer("cmd_live_transcript_status", nlohmann::json::object());
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_TRUE(nlohmann::json::parse(status.json)["active"].get<bool>());
  EXPECT_EQ(invoke.answer("cmd_stop_live_transcript", nlohmann::json::object()), dd::success("null"));
  join_workers();
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
