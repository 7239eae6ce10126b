// The native call capture: availability, the microphone handed to the helper, the
// capture's reserved file in `native-captures`, the watchdog on a fake clock, the
// health the status shows, and a call recorded through a stand-in `sysrec` script
// (readiness, the microphone's acknowledgement, an interruption and its recovery, the
// stop hand-off).
#include "orvane/desktop_calls/native_call_capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_session.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_recording::call_capture {

using desktop_calls::call_capture::HelperWatchdogOutcome;
using desktop_calls::call_capture::Interruption;

namespace native_call_capture_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path write_script(const fs::path& path, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, perms);
  return path;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(NativeCallHelper, AvailableOnlyWithAnExecutableHelperAndAMonitor) {
  test_support::TempDir home;
  const auto helper = write_script(home / "sysrec", "exit 0\n");
  const auto plain = write_script(home / "plain", "exit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  using Kind = desktop_calls::call_capture::NativeCallAvailability::Kind;
  const struct {
    fs::path helper;
    bool monitor;
    Kind kind;
  } cases[] = {
      {helper, true, Kind::Available},
      {helper, false, Kind::Unsupported},
      {plain, true, Kind::Unavailable},
      {home / "missing", true, Kind::Unavailable},
      {{}, true, Kind::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helper.string());
    const auto answer = desktop_calls::call_capture::native_call_helper(c.helper, c.monitor);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.available(), c.kind == Kind::Available);
  }
  EXPECT_EQ(desktop_calls::call_capture::native_call_helper(helper, true).text, "sysrec");
}

// Readiness asks the helper to answer: the real recorder passes its self-test; a link to
// `true`, a silent program under the name, one that hangs (stopped at the deadline, long
// before its own end) and a missing file are not ready, each saying why.
TEST(NativeCallReadiness, OnlyAHelperThatAnswersItsSelfTestIsReady) {
  test_support::TempDir home;
  fs::create_symlink("/bin/true", home / "linked");
  const std::string missing = "The call recorder sysrec is missing from this Pellum installation.";
  const struct {
    const char* name;
    fs::path helper;
    bool ready;
    std::string says;
  } cases[] = {
      {"the recorder", SYSREC_PATH, true, "sysrec"},
      {"a link to true", home / "linked", false, missing},
      {"a silent program", write_script(home / "silent", "exit 0\n"), false,
       "The call recorder sysrec did not pass its self-test. Reinstall Pellum to record calls."},
      {"one that hangs", write_script(home / "hangs", "exec sleep 120\n"), false,
       "The call recorder sysrec gave no answer to its self-test within 1 s and was stopped. Reinstall Pellum to "
       "record calls."},
      {"missing", home / "missing", false, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    const auto answer = desktop_calls::call_capture::native_call_readiness(c.helper, true, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
    EXPECT_EQ(answer.available(), c.ready);
    EXPECT_TRUE(answer.text.starts_with(c.says)) << answer.text;
  }
}

TEST(ChooseMicrophone, OnlyAnExactListedNameIsPassed) {
  using Listing = std::expected<std::string, std::string>;
  const struct {
    const char* name;
    std::optional<std::string> configured;
    Listing listing;
    desktop_calls::call_capture::MicrophoneChoice choice;
    bool listed;
  } cases[] = {
      {"none configured", std::nullopt, R"({"devices":["USB Mic"]})", {}, false},
      {"blank", "   ", R"({"devices":["USB Mic"]})", {}, false},
      {"exact, trimmed", " USB Mic ", R"({"devices":["Built-in","USB Mic"]})", {"USB Mic", std::nullopt}, true},
      {"the bare array", "USB Mic", R"(["USB Mic"])", {"USB Mic", std::nullopt}, true},
      {"case differs", "usb mic", R"({"devices":["USB Mic"]})",
       {std::nullopt, "configured mic not found, using default: 'usb mic'."}, true},
      {"no devices", "USB Mic", R"({"devices":[]})",
       {std::nullopt, "configured mic not found, using default: 'USB Mic'."}, true},
      {"listing failed", "USB Mic", std::unexpected("native call helper microphone enumeration exited with 256"),
       {std::nullopt, "configured mic not found, using default: 'USB Mic'."}, true},
      {"not an inventory", "USB Mic", "USB Mic\n",
       {std::nullopt, "configured mic not found, using default: 'USB Mic'."}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool listed = false;
    EXPECT_EQ(desktop_calls::call_capture::choose_microphone(
                  c.configured,
                  [&]() -> std::expected<std::string, desktop_calls::CallError> {
                    listed = true;
                    if (!c.listing)
                      return std::unexpected(desktop_calls::CallError::MicrophonesUnlisted{c.listing.error()});
                    return *c.listing;
                  }),
              c.choice);
    EXPECT_EQ(listed, c.listed);
  }
}

TEST(ReserveCaptureFile, APrivateFolderAndANameNoEarlierCaptureHolds) {
  test_support::TempDir home;
  const fs::path folder = home / "data" / "native-captures";
  const base::timefmt::DateTime started{2025, 3, 4, 9, 15, 0};
  auto first = desktop_calls::call_capture::reserve_capture_file(folder, started);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, folder / "2025-03-04-091500-call.mov");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(*first), 0600u);
  EXPECT_EQ(fs::file_size(*first), 0u);

  // Two starts in one second, then a capture whose movie is gone but whose stems wait.
  auto second = desktop_calls::call_capture::reserve_capture_file(folder, started);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, folder / "2025-03-04-091500-call-2.mov");
  std::ofstream(folder / "2025-03-04-091500-call-3.system.wav") << "unprocessed";
  auto fourth = desktop_calls::call_capture::reserve_capture_file(folder, started);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(*fourth, folder / "2025-03-04-091500-call-4.mov");
  EXPECT_EQ(test_support::read_text(folder / "2025-03-04-091500-call-3.system.wav"), "unprocessed");
  EXPECT_EQ(desktop_calls::call_capture::stems_beside(*fourth).voice, folder / "2025-03-04-091500-call-4.voice.wav");

  // A folder left open by an earlier build is tightened; a link in its place is refused.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(desktop_calls::call_capture::reserve_capture_file(folder, started));
  EXPECT_EQ(mode_of(folder), 0700u);
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, home / "linked");
  EXPECT_FALSE(desktop_calls::call_capture::reserve_capture_file(home / "linked", started));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The watchdog over a capture started at `t0`, ticked on a clock of our own.
struct Watch {
  desktop_calls::call_capture::Clock::time_point t0 =
      desktop_calls::call_capture::Clock::time_point(std::chrono::hours(1));
  desktop_calls::call_capture::RecoveryTracker tracker;
  Watch() { desktop_calls::call_capture::start_tracking(tracker, t0); }
  HelperWatchdogOutcome at(desktop_calls::call_capture::Clock::duration since_start) {
    return helper_stall_message(tracker, t0 + since_start);
  }
  void health(desktop_calls::call_capture::Clock::duration since_start, std::uint64_t mic, std::uint64_t system) {
    desktop_calls::call_capture::record_write_counters(
        tracker, t0 + since_start, nlohmann::json{{"mic_frames_written", mic}, {"system_frames_written", system}});
  }
};

using Kind = HelperWatchdogOutcome::Kind;
const std::string stall_tail = " Pellum will stop capture if both stem files also remain stalled for two minutes.";

TEST(HelperWatchdog, OneStallWarningUntilTheCountersAdvanceAgain) {
  Watch w;
  for (int s = 0; s <= 40; ++s) w.health(std::chrono::seconds(s), 100, 100);  // counters standing still
  EXPECT_EQ(w.at(29s).kind, Kind::Nothing);
  EXPECT_EQ(w.at(30s), (HelperWatchdogOutcome{
                           Kind::StallWarning,
                           "The helper has not reported new call-audio or microphone writes recently." + stall_tail}));
  EXPECT_EQ(w.at(31s).kind, Kind::Nothing);
  EXPECT_EQ(w.at(50s).kind, Kind::Nothing);
  w.health(51s, 200, 100);
  EXPECT_EQ(w.at(80s).kind, Kind::Nothing);
  EXPECT_EQ(w.at(81s).kind, Kind::StallWarning);
}

TEST(HelperWatchdog, TheStallTextSaysWhatIsMissing) {
  const struct {
    const char* name;
    bool counters;
    bool quiet;
    std::string text;
  } cases[] = {
      {"no counters yet", false, false, "The call capture helper is not providing successful audio-write counters."},
      {"no health line for 30 s", true, true, "The call capture helper stopped reporting audio progress."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    for (int s = 0; s <= 30; ++s)
      if (!c.quiet)
        desktop_calls::call_capture::record_write_counters(w.tracker, w.t0 + std::chrono::seconds(s),
                                                           nlohmann::json{{"event", "health"}});
    if (c.counters) w.health(0s, 5, 5);
    EXPECT_EQ(w.at(30s), (HelperWatchdogOutcome{Kind::StallWarning, c.text + stall_tail}));
  }
}

TEST(HelperWatchdog, NoticesComeFirstAndOnce) {
  Watch w;
  ASSERT_TRUE(desktop_calls::call_capture::note_interruption(
      w.tracker, Interruption{"stream_error", std::nullopt, 17, std::nullopt, true, 1}));
  const auto interrupted = w.at(1s);
  EXPECT_EQ(interrupted.kind, Kind::Interruption);
  EXPECT_TRUE(interrupted.text.starts_with("The sound server reported a call capture interruption (error 17).")) << interrupted.text;
  EXPECT_EQ(w.at(2s).kind, Kind::Nothing);
  EXPECT_EQ(w.at(60s).kind, Kind::Nothing);  // no stall warning while the helper reconnects
  // Not a later attempt: still pending.
  EXPECT_FALSE(desktop_calls::call_capture::apply_resumption(w.tracker, 1, w.t0 + 61s, 1000));
  EXPECT_FALSE(desktop_calls::call_capture::apply_resumption(w.tracker, 65, w.t0 + 61s, 1000));
  ASSERT_TRUE(desktop_calls::call_capture::apply_resumption(w.tracker, 2, w.t0 + 61s, 7'200'000));
  EXPECT_EQ(w.at(62s), (HelperWatchdogOutcome{
                           Kind::Reconnected,
                           "Call audio reconnected automatically. The meeting remained open. Capture "
                           "was interrupted for approximately 3600.0 seconds; that interval may "
                           "contain missing speech."}));
  EXPECT_EQ(w.at(63s).kind, Kind::Nothing);
}

TEST(HelperWatchdog, TheStopRuleNeedsFreshStemsThatStoppedGrowing) {
  const std::string stop =
      "Both audio stems stopped growing and successful-write telemetry has not advanced. Pellum stopped capture after "
      "{} seconds without verified progress and is saving the captured audio.";
  const struct {
    const char* name;
    std::optional<int> observed_at;  // the watcher's last look, seconds after the start
    int grew_at;
    int tick;
    bool interrupted;
    std::optional<int> stops_after;
  } cases[] = {
      {"never observed", std::nullopt, 0, 300, false, std::nullopt},
      {"stale observation", 117, 0, 120, false, std::nullopt},
      {"fresh, stood for 120 s", 118, 0, 120, false, 120},
      {"fresh, grew 119 s ago", 130, 11, 130, false, std::nullopt},
      {"while an interruption is pending", 200, 0, 200, true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    if (c.interrupted) {
      desktop_calls::call_capture::note_interruption(
          w.tracker,
          Interruption{"stream_error", std::nullopt, std::nullopt, std::nullopt, true, 1});
      w.at(1s);
    }
    if (c.observed_at) {
      desktop_calls::call_capture::observe_stem_sizes(w.tracker, w.t0 + std::chrono::seconds(c.grew_at), 10, 10);
      observe_stem_sizes(w.tracker, w.t0 + std::chrono::seconds(*c.observed_at), 10, 10);
    }
    auto outcome = w.at(std::chrono::seconds(c.tick));
    if (c.stops_after) {
      std::string text = stop;
      text.replace(text.find("{}"), 2, std::to_string(*c.stops_after));
      EXPECT_EQ(outcome, (HelperWatchdogOutcome{Kind::StopCapture, text}));
    } else {
      EXPECT_NE(outcome.kind, Kind::StopCapture);
    }
  }
}

TEST(HealthSnapshot, StaleHealthShowsNothingLive) {
  Watch w;
  const desktop_state::NativeCaptureHealth live{true, true, 40, 60, "2025-03-04T09:15:00+00:00", "sysrec", 1, 2};
  EXPECT_EQ(desktop_calls::call_capture::health_snapshot(live, w.tracker, w.t0 + 2500ms), live);
  const auto stale = desktop_calls::call_capture::health_snapshot(live, w.tracker, w.t0 + 3s);
  EXPECT_FALSE(stale.mic_live || stale.call_audio_live);
  EXPECT_EQ(stale.mic_level, 0u);
  EXPECT_EQ(stale.call_audio_level, 0u);
  EXPECT_EQ(stale.mic_frames_silenced, 1u);
  desktop_calls::call_capture::note_interruption(
      w.tracker,
      Interruption{"stream_error", std::nullopt, std::nullopt, std::nullopt, true, 1});
  EXPECT_FALSE(health_snapshot(live, w.tracker, w.t0).call_audio_live);
  EXPECT_EQ(desktop_calls::call_capture::exit_status_error(0), std::nullopt);
  EXPECT_EQ(desktop_calls::call_capture::exit_status_error(256), "native call helper exited with status 256");
}

// ---- A call recorded through a stand-in helper --------------------------------------

// Writes the two stems beside the movie the helper was given, long enough to be kept.
const std::string write_stems =
    "stem=\"${1%.mov}\"\n"
    "for s in voice system; do head -c 200000 /dev/zero > \"$stem.$s.wav\"; done\n";

class FakeHelperCall : public ::testing::Test {
 protected:
  test_support::TempDir home;
  fs::path data = home / "data";
  test_support::ScopedEnv env_data{"ORVANE_DATA_DIR", data.string()};
  test_support::ScopedEnv env_config{"ORVANE_CONFIG_PATH", (home / "config.toml").string()};
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  commands::RecordingSessionServices services;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notices;

  FakeHelperCall() {
    fs::create_directories(data);
    std::ofstream(home / "config.toml") << "output_dir = \"" << (home / "meetings").string() << "\"\n";
    services.state = state;
    services.notify = [this](std::string_view title, std::string_view body) {
      const std::lock_guard lock(mutex);
      notices.emplace_back(title, body);
    };
    services.monitor_source = [] { return true; };
    services.native_timings.readiness = 1500ms;
    services.native_timings.microphone_ack = 300ms;
    services.native_timings.stem_poll = 50ms;
    services.native_timings.handoff = 300ms;
    services.native_timings.finalize = {.silence = 1500ms, .ceiling = 10s};
    state->completion_notifications_enabled->store(true);
  }

  void helper(const std::string& body) { services.recorder_helper = write_script(home / "sysrec", body); }

  // Records until `stop_when` holds (or 5 s), then asks for the stop.
  std::expected<void, capture_session::SessionError> record(const config::Config& config = {},
                                          const std::function<bool()>& stop_when = [] { return true; }) {
    std::expected<void, capture_session::SessionError> outcome{};
    std::thread worker([&] { outcome = commands::record_capture(services, {}, {}, config); });
    for (int i = 0; i < 250 && !state->recording_active->load(); ++i) std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 250 && state->recording_active->load() && !stop_when(); ++i) std::this_thread::sleep_for(20ms);
    state->recording_stop_requested->store(true);
    worker.join();
    return outcome;
  }
  std::vector<std::string> titles() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [title, body] : notices) out.push_back(title);
    return out;
  }
  fs::path captures() const { return data / "native-captures"; }
};

TEST_F(FakeHelperCall, AStartThatNeverBecomesReadyLeavesNothing) {
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"silent", "exec sleep 30\n", "native call helper timed out waiting for the sound server's readiness"},
      {"JSON first", "echo '{\"event\":\"health\"}'\nexec sleep 30\n",
       "native call helper returned unexpected readiness output: {\"event\":\"health\"}"},
      {"exits", "exit 3\n", "native call helper exited before signaling readiness"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    helper(c.body);
    const auto started = desktop_calls::call_capture::Clock::now();
    auto outcome = commands::record_capture(services, {}, {}, config::Config{});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), c.error);
    EXPECT_LT(desktop_calls::call_capture::Clock::now() - started, 5s);  // the helper was killed, not waited for
    EXPECT_TRUE(fs::is_empty(captures()));
    EXPECT_FALSE(state->recording_active->load());
  }
}

TEST_F(FakeHelperCall, TheConfiguredMicrophoneIsListedPassedAndAcknowledged) {
  // The helper lists its microphones, notes its arguments, and acknowledges (or not).
  const auto script = [&](const std::string& acknowledgement) {
    helper("if [ \"$1\" = --list-microphones ]; then echo '{\"devices\":[\"USB Mic\"]}'; exit 0; fi\n"
           "echo \"$@\" > \"$ARGS_FILE\"\n" + write_stems + "trap 'exit 0' TERM\necho ready\n" + acknowledgement +
           "while :; do sleep 0.05; done\n");
  };
  test_support::ScopedEnv args_file("ARGS_FILE", (home / "args").string());
  config::Config config;
  config.recording.device = "USB Mic";
  const struct {
    const char* name;
    std::string acknowledgement;
    std::optional<std::string> warning;
  } cases[] = {
      {"selected", "echo '{\"event\":\"microphone_selected\",\"name\":\"USB Mic\"}'\n", std::nullopt},
      {"fell back", "echo '{\"event\":\"microphone_fallback\",\"name\":\"USB Mic\"}'\n",
       "configured mic not found, using default: 'USB Mic'."},
      {"no answer", "",
       "Configured microphone selection was not acknowledged before capture start (timed out); verify the selected "
       "input."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.acknowledgement);
    notices.clear();
    ASSERT_TRUE(record(config));
    const auto args = test_support::read_text(home / "args");
    EXPECT_NE(args.find("-call.mov --microphone-name USB Mic"), std::string::npos) << args;
    // The helper honours the mute every recording honours.
    EXPECT_NE(args.find(" --mute-file " + (data / "mic_mute").string()), std::string::npos) << args;
    const auto shown = titles();
    EXPECT_EQ(std::ranges::count(shown, "Using default microphone"), c.warning ? 1 : 0);
    if (c.warning) {
      EXPECT_EQ(notices[0].second, *c.warning);
    }
  }
  // Every capture of the loop kept its own name.
  EXPECT_EQ(jobs::list_jobs().size(), 3u);
}

TEST_F(FakeHelperCall, AnInterruptionAndItsRecoveryAreShownAndKeptWithTheJob) {
  helper(write_stems + "trap 'echo \"{\\\"event\\\":\\\"stems_closed\\\"}\"; exit 0' TERM\necho ready\n"
         "echo '{\"event\":\"capture_interrupted\",\"reason\":\"stream_error\",\"error_code\":5,\"will_retry\":true,"
         "\"attempt\":1}'\nsleep 0.3\n"
         "echo '{\"event\":\"capture_resumed\",\"attempt\":2,\"gap_ms\":1500}'\n"
         "while :; do sleep 0.05; done\n");
  ASSERT_TRUE(record({}, [&] { return titles().size() >= 2; }));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Call capture interrupted", "Call audio reconnected"}));
  const auto jobs = jobs::list_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_TRUE(jobs[0].recording_health);
  const auto& warnings = jobs[0].recording_health->capture_warnings;
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().message.find("approximately 1.5 seconds"), std::string::npos) << warnings.back().message;
  EXPECT_FALSE(state->recording_active->load());
}

TEST_F(FakeHelperCall, TheLiveTranscriptIsDrainedBesideTheStop) {
  helper(write_stems + "trap 'echo \"{\\\"event\\\":\\\"stems_closed\\\"}\"; exit 0' TERM\necho ready\n"
         "while :; do sleep 0.05; done\n");
  std::atomic<int> drained{0};
  services.start_stem_transcription = [](const fs::path&, const fs::path&, const fs::path&,
                                         const desktop_state::Flag&) { return true; };
  services.drain_stem_transcription = [&](desktop_calls::call_capture::Clock::duration) {
    ++drained;
    return true;
  };
  ASSERT_TRUE(record());
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(jobs::list_jobs().size(), 1u);
}

TEST_F(FakeHelperCall, AHelperThatNeverFinishesIsKilledAndItsCaptureKept) {
  // Deaf to the stop: no closed stems within the hand-off window, then silence.
  helper(write_stems + "trap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
  const auto started = desktop_calls::call_capture::Clock::now();
  ASSERT_TRUE(record());
  EXPECT_LT(desktop_calls::call_capture::Clock::now() - started, 15s);
  const auto jobs = jobs::list_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_TRUE(jobs[0].recording_health);
  const auto& warnings = jobs[0].recording_health->capture_warnings;
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().message.find("Native call capture finalization reported an error: native call helper went "
                                         "silent for 1s during finalize; killed."),
            std::string::npos)
      << warnings.back().message;
}

}  // namespace native_call_capture_test
}  // namespace orvane::desktop_recording::call_capture
