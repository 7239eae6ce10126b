// The voice sample session over a fake clock and fake capture, check and store, and
// once over a private sound server with the real capture and speaker check.
#include "orvane/desktop_library/voice_enrollment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "orvane/capture/resample.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
namespace voice = speakers::voice;
using namespace std::chrono_literals;
using Phase = desktop_state::commands::VoiceSamplePhase;

using test_support::mode_of;

void settle_briefly() { std::this_thread::sleep_for(1ms); }

// A monotonic clock the test moves; with `running` set, the timer's sleeps move it.
struct FakeClock {
  std::atomic<std::int64_t> offset_ms{0};
  std::atomic<bool> running{false};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + std::chrono::milliseconds(offset_ms.load());
  }
  void sleep(std::chrono::milliseconds d) {
    if (running) offset_ms += d.count();
    settle_briefly();
  }
  void advance(std::chrono::milliseconds d) { offset_ms += d.count(); }
};

struct VoiceEnrollment : ::testing::Test {
  test_support::TempDir home;
  fs::path parent = home / "data" / "voice-samples";
  FakeClock clock;
  std::atomic<bool> busy{false};
  std::atomic<std::uint32_t> level{0};
  std::atomic<int> recordings{0};
  std::atomic<int> saves{0};
  std::optional<CaptureError> record_failure;
  // The check's answer, and a gate that holds it inside the check.
  std::function<voice::VoiceResult<voice::SoloEmbedding>()> verdict = [] { return voice::SoloEmbedding{{1.0f}, "m"}; };
  std::atomic<bool> in_check{false};
  std::atomic<bool> hold_check{false};
  fs::path recorded;
  unsigned recorded_dir_mode = 0;

  VoiceEnrollmentServices services() {
    VoiceEnrollmentServices s;
    s.now = [this] { return clock.now(); };
    s.sleep = [this](std::chrono::milliseconds d) { clock.sleep(d); };
    s.capture_running = [this]() -> std::optional<storage::captures::Running> {
      if (!busy.load()) return std::nullopt;
      return storage::captures::Running{base::captures::Capture::Recording, 4242, {}};
    };
    s.input_level = [this] { return level.load(); };
    s.load_config = [] { return config::Config{}; };
    s.sample_parent = [this] { return parent; };
    s.record = [this](const fs::path& wav, SharedFlag stop, const config::Config&) -> std::expected<void, CaptureError> {
      recorded = wav;
      recorded_dir_mode = mode_of(wav.parent_path());
      std::ofstream(wav) << "RIFF";
      ++recordings;  // after the writes above, which the test reads once it sees this
      while (!stop->load()) settle_briefly();
      if (record_failure) return std::unexpected(*record_failure);
      return {};
    };
    s.embed = [this](const fs::path&, const config::Config&) {
      in_check = true;
      while (hold_check) settle_briefly();
      return verdict();
    };
    s.save = [this](const config::Config&, const voice::SoloEmbedding&) -> std::expected<void, UserError> {
      ++saves;
      return {};
    };
    return s;
  }

  VoiceEnrollmentSession session{services()};

  std::size_t left_in_parent() const {
    std::error_code ec;
    return fs::is_directory(parent) ? std::distance(fs::directory_iterator(parent, ec), fs::directory_iterator()) : 0;
  }
  int starts_made = 0;
  desktop_state::commands::VoiceEnrollmentProgress started() {
    ++starts_made;
    auto status = session.start();
    EXPECT_TRUE(status) << status.error().code;
    return status.value_or(desktop_state::commands::VoiceEnrollmentProgress{});
  }
  void wait_recording() {
    while (recordings.load() < starts_made) settle_briefly();
  }
};

TEST_F(VoiceEnrollment, AStopBeforeSixSecondsDiscardsAndAfterSixGoesToTheCheck) {
  struct Case {
    std::chrono::milliseconds after;
    Phase end;
    bool checked;
  };
  for (const Case c : {Case{3000ms, Phase::idle, false}, Case{5999ms, Phase::idle, false},
                       Case{6000ms, Phase::too_quiet, true}}) {
    SCOPED_TRACE(c.after.count());
    in_check = false;
    verdict = []() -> voice::VoiceResult<voice::SoloEmbedding> {
      return std::unexpected(voice::VoiceError(voice::VoiceError::ClipRejected{"quiet", voice::ClipRejectionKind::TooQuiet}));
    };
    EXPECT_EQ(started().phase, Phase::recording);
    wait_recording();
    clock.advance(c.after);
    EXPECT_EQ(session.stop().phase, Phase::recording);
    session.wait_settled();
    const auto status = session.progress();
    EXPECT_EQ(status.phase, c.end);
    EXPECT_FALSE(status.error);
    EXPECT_EQ(in_check.load(), c.checked);
    EXPECT_EQ(saves.load(), 0);
    EXPECT_EQ(left_in_parent(), 0u) << "the sample's folder goes with it";
  }
}

TEST_F(VoiceEnrollment, TheTimerStopsAtTwentySecondsAndTheSampleIsSaved) {
  clock.running = true;
  started();
  session.wait_settled();
  auto status = session.progress();
  EXPECT_EQ(status.phase, Phase::saved);
  EXPECT_GE(clock.offset_ms.load(), 20'000);
  EXPECT_EQ(saves.load(), 1);
  clock.advance(60s);
  status = session.progress();
  EXPECT_EQ(status.elapsed_ms, 20'000u);
  EXPECT_EQ(status.target_ms, 20'000u);
  EXPECT_EQ(status.level, 0u);
  EXPECT_EQ(status.hint, "quiet");
}

TEST_F(VoiceEnrollment, TheSampleIsRecordedIntoAnOwnerOnlyFolderOfTheDataDirectory) {
  started();
  wait_recording();
  EXPECT_EQ(recorded.parent_path().parent_path(), parent);
  EXPECT_TRUE(recorded.parent_path().filename().string().starts_with("pellum-voice-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(recorded_dir_mode, 0700u);
  EXPECT_EQ(mode_of(parent), 0700u);
  session.cancel();
  session.wait_settled();
  EXPECT_FALSE(fs::exists(recorded.parent_path()));
}

TEST_F(VoiceEnrollment, ASecondStartAnswersTheRunningSessionAndABusyRecorderRefuses) {
  started();
  wait_recording();
  clock.advance(2s);
  auto again = session.start();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, Phase::recording);
  EXPECT_EQ(again->elapsed_ms, 2000u);
  session.cancel();
  session.wait_settled();
  EXPECT_EQ(recordings.load(), 1);

  busy = true;
  auto refused = session.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "voice.busy");
  EXPECT_EQ(refused.error().detail, "a recording is in progress");
  EXPECT_EQ(session.progress().phase, Phase::idle);
  EXPECT_EQ(recordings.load(), 1);
}

// Twenty seconds of reading aloud are not asked for when the check could not run, nor
// when there is no microphone to hear them: the start is refused, nothing is recorded.
TEST_F(VoiceEnrollment, WhatTheSampleNeedsRefusesTheStartBeforeAnythingIsRecorded) {
  struct Case {
    const char* name;
    bool models, microphone;
    const char* code;
  };
  for (const Case& c : {Case{"no speaker model", false, true, "voice.models_missing"},
                        Case{"no microphone", true, false, "voice.no_microphone"}}) {
    SCOPED_TRACE(c.name);
    auto with_check = services();
    with_check.models_missing = [&c](const config::Config&) {
      return c.models ? std::nullopt : std::optional(UserError::make("voice.models_missing", std::nullopt, "no model"));
    };
    with_check.microphone_missing = [&c](const config::Config&) {
      return c.microphone ? std::nullopt
                          : std::optional(UserError::make("voice.no_microphone", std::nullopt, "no microphone"));
    };
    VoiceEnrollmentSession refusing{with_check};
    const auto refused = refusing.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refusing.progress().phase, Phase::idle);
    EXPECT_EQ(recordings.load(), 0);
    EXPECT_EQ(left_in_parent(), 0u);
  }
}

TEST(VoiceModelsMissing, NamesTheFileAndTheFolderAndSendsToADownloadOnlyWhereThereIsOne) {
  test_support::TempDir dir;
  config::DiarizationConfig config;
  config.model_path = dir / "diarization";
  const std::string file(speakers::diarize::embedding_model_for_config(config).file_name);

  const auto unpinned = voice_models_missing(config, false);
  ASSERT_TRUE(unpinned);
  EXPECT_EQ(unpinned->code, "voice.models_missing");
  EXPECT_EQ(unpinned->message, "Your voice can’t be checked yet: the speaker model " + file + " isn’t in " +
                                   config.model_path.string() +
                                   ". This build downloads no speaker models until their files are pinned; copy the "
                                   "file there, then record your sample.");
  const auto pinned = voice_models_missing(config, true);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->message, "Speaker models aren’t installed yet. Download them in Settings, then record again.");

  fs::create_directories(config.model_path);
  std::ofstream(config.model_path / file) << std::string(speakers::diarize::model_file_min_bytes, 'x');
  EXPECT_FALSE(voice_models_missing(config, false)) << "an installed model lets the reading start";
}

TEST_F(VoiceEnrollment, CancelWhileCheckingLetsTheCheckEndAndSavesNothing) {
  hold_check = true;
  started();
  wait_recording();
  clock.advance(7s);
  session.stop();
  while (!in_check) settle_briefly();
  EXPECT_EQ(session.progress().phase, Phase::checking);
  EXPECT_EQ(session.cancel().phase, Phase::checking);
  hold_check = false;
  session.wait_settled();
  EXPECT_EQ(session.progress().phase, Phase::idle);
  EXPECT_EQ(saves.load(), 0);
  EXPECT_EQ(left_in_parent(), 0u);
}

TEST_F(VoiceEnrollment, FailuresAreStoredAndCancelClearsThem) {
  struct Case {
    std::optional<CaptureError> record_failure;
    voice::VoiceError check_failure;
    Phase phase;
    const char* code;
  };
  const Case cases[] = {
      {CaptureError::DeviceNotFound{}, voice::VoiceError::Other{"x"}, Phase::failed, "voice.no_microphone"},
      {std::nullopt, voice::VoiceError::Other{"diarization model missing"}, Phase::failed, "voice.models_missing"},
      {std::nullopt, voice::VoiceError::Other{"the sample could not be read"}, Phase::failed, "voice.check_failed"},
      {std::nullopt, voice::VoiceError::ClipRejected{"noise", voice::ClipRejectionKind::TooNoisy}, Phase::too_noisy, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    record_failure = c.record_failure;
    verdict = [&c]() -> voice::VoiceResult<voice::SoloEmbedding> { return std::unexpected(c.check_failure); };
    started();
    wait_recording();
    clock.advance(8s);
    session.stop();
    session.wait_settled();
    auto status = session.progress();
    EXPECT_EQ(status.phase, c.phase);
    EXPECT_EQ(status.error ? status.error->code : "", c.code);
    EXPECT_EQ(left_in_parent(), 0u);
    status = session.cancel();
    EXPECT_EQ(status.phase, Phase::idle);
    EXPECT_FALSE(status.error);
  }
  EXPECT_EQ(saves.load(), 0);
}

TEST_F(VoiceEnrollment, TheHintFollowsTheLevelOnlyWhileRecording) {
  EXPECT_EQ(session.progress().elapsed_ms, 0u) << "before the first start";
  started();
  wait_recording();
  for (const auto& [in, hint] : std::initializer_list<std::pair<unsigned, std::string>>{
           {7u, "quiet"}, {8u, "clear"}, {250u, "clear"}}) {
    level = in;
    const auto status = session.progress();
    EXPECT_EQ(status.level, std::min(in, 100u));
    EXPECT_EQ(status.hint, hint);
  }
  session.cancel();
  session.wait_settled();
  const auto status = session.progress();
  EXPECT_EQ(status.level, 0u);
  EXPECT_EQ(status.hint, "quiet");
}

TEST_F(VoiceEnrollment, ForgettingTheOwnVoiceResetsOnlyAFinishedSession) {
  hold_check = true;
  started();
  wait_recording();
  clock.advance(7s);
  session.stop();
  while (!in_check) settle_briefly();
  EXPECT_EQ(session.forget_reset().phase, Phase::checking);
  hold_check = false;
  session.wait_settled();
  EXPECT_EQ(session.progress().phase, Phase::saved);
  EXPECT_EQ(session.forget_reset().phase, Phase::idle);
}

// The real capture from a private sound server's sine source and the real check: half a
// second of tone stopped "at six seconds" is checked and holds too little speech.
TEST(VoiceEnrollmentCapture, ARecordedSampleIsCheckedAndRemoved) {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  test_support::PulseServer server;
  server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  const fs::path config_path = home / "config.toml";
  std::ofstream(config_path) << "[live_transcript]\nrecording_sidecar = false\n";
  // The model the check would load is in place (a tone is judged before it is loaded).
  const fs::path models = home / "data" / "models" / "diarization";
  fs::create_directories(models);
  std::ofstream(models / std::string(speakers::diarize::embedding_model_for_config({}).file_name))
      << std::string(speakers::diarize::model_file_min_bytes, 'x');
  FakeClock clock;
  VoiceEnrollmentServices services = program_voice_enrollment_services(std::make_shared<const desktop_state::Settings>(config_path));
  services.now = [&clock] { return clock.now(); };
  services.sleep = [&clock](std::chrono::milliseconds d) { clock.sleep(d); };
  VoiceEnrollmentSession session(services);
  // The meter is process-wide: a level left by an earlier capture is not this one's.
  capture::resample::current_input_level().store(0);
  ASSERT_TRUE(session.start());
  // Once the tone reaches the meter, let it record a little, then stop as if six seconds
  // had passed.
  for (int i = 0; i < 20'000 && session.progress().level == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(session.progress().level, 0u) << "the tone never reached the capture";
  std::this_thread::sleep_for(300ms);
  clock.advance(6s);
  session.stop();
  session.wait_settled();
  const auto status = session.progress();
  EXPECT_EQ(status.phase, Phase::too_quiet) << (status.error ? status.error->detail : "");
  EXPECT_FALSE(status.error);
  EXPECT_TRUE(fs::is_empty(home / "data" / "voice-samples"));
}

}  // namespace
}  // namespace orvane::desktop_library::commands
