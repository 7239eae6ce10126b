// Whole sessions on a private audio server: a null-sink microphone fed espeak-ng speech
// and sox tones, and a random-weight model (its words mean nothing: the tests look at
// events, cuts and the recovery recording).
#include "orvane/dictation_session/session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "orvane/dictation_session/model_cache.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "whisper_test_model.hpp"

namespace orvane::dictation_session {
namespace session_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the session told its sink, with the time each event came.
struct Recorder {
  mutable std::mutex mutex;
  std::vector<std::pair<DictationEvent, Clock::time_point>> events;
  std::vector<DictationResult> delivered;

  template <class E>
  std::size_t count() const {
    const std::scoped_lock lock(mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(events, [](const auto& e) { return std::holds_alternative<E>(e.first); }));
  }
  template <class E>
  std::optional<Clock::time_point> first() const {
    const std::scoped_lock lock(mutex);
    for (const auto& e : events)
      if (std::holds_alternative<E>(e.first)) return e.second;
    return std::nullopt;
  }
  // Event kinds in order, Level left out.
  std::vector<std::size_t> order() const {
    const std::scoped_lock lock(mutex);
    std::vector<std::size_t> out;
    for (const auto& e : events)
      if (!std::holds_alternative<event::Level>(e.first)) out.push_back(e.first.index());
    return out;
  }
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds budget = 20s) {
  const auto until = Clock::now() + budget;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// A gate a test holds the decode worker at.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      const std::scoped_lock lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
  bool was_entered() {
    const std::scoped_lock lock(mutex);
    return entered > 0;
  }
};

class DictationSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new test_support::TempDir;
    auto made = test_support::make_whisper_test_model(models_->path() / "ggml-test.bin", {});
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() {
    (void)take_cached_model("test");
    delete models_;
  }

  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    server_.emplace();
    config_.transcription.model_path = models_->path();
    config_.transcription.language = "en";
    config_.dictation.model = "test";
    options_.cancel = std::make_shared<std::atomic<bool>>(false);
    options_.recovery_path = std::make_shared<RecoveryPathSlot>();
    delivery_.write_outputs = [](DictationResult r, const std::atomic<bool>*) { return std::optional(std::move(r)); };
    delivery_.finish_session = [](const std::vector<DictationResult>& items, const std::atomic<bool>*, bool) {
      DictationResult joined = items.front();
      for (std::size_t i = 1; i < items.size(); ++i) joined.text += " " + items[i].text;
      return std::optional(joined);
    };
    delivery_.deliver = [this](const DictationResult& r) {
      const std::scoped_lock lock(events_.mutex);
      events_.delivered.push_back(r);
    };
  }
  void TearDown() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    thread_ = std::thread([this] {
      result_ = run_inner(
          stop_, config_, options_,
          [this](const DictationEvent& e) {
            const std::scoped_lock lock(events_.mutex);
            events_.events.emplace_back(e, Clock::now());
          },
          delivery_, hooks_);
      done_.store(true);
    });
  }
  std::expected<void, OrvaneError> finish() {
    stop_.store(true);
    thread_.join();
    return std::move(*result_);
  }
  std::expected<void, OrvaneError> wait_end() {
    EXPECT_TRUE(eventually([&] { return done_.load(); }, 30s));
    thread_.join();
    return std::move(*result_);
  }
  std::optional<fs::path> recovery_path() const {
    const std::scoped_lock lock(options_.recovery_path->mutex);
    return options_.recovery_path->path;
  }
  std::unique_ptr<test_support::BackgroundProgram> speak(const std::string& sink = "micsink") {
    const auto file = server_->speech_file("this is one dictated sentence for the session", "speech");
    return server_->play(file, sink);
  }

  // The samples of the first final pass after a 2 s tone: the tone's chunks and the quiet
  // chunks of the hangover that still belong to the utterance.
  std::size_t first_pass_after_tone() {
    const fs::path tone = home_.path() / "tone.wav";
    EXPECT_TRUE(test_support::run_program({"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "2.0", "sine",
                                      "440", "vol", "0.5"})
                    .ok());
    std::mutex mutex;
    std::optional<std::size_t> first;
    hooks_.before_final_decode = [&](std::span<const float> samples) {
      const std::scoped_lock lock(mutex);
      if (!first) first = samples.size();
    };
    start();
    EXPECT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
    auto player = server_->play(tone, "micsink");
    EXPECT_TRUE(eventually([&] {
      const std::scoped_lock lock(mutex);
      return first.has_value();
    }));
    EXPECT_TRUE(finish());
    const std::scoped_lock lock(mutex);
    return first.value_or(0);
  }

  static test_support::TempDir* models_;
  test_support::TempDir home_;
  test_support::ScopedEnv data_{"ORVANE_DATA_DIR", (home_.path() / "data").string()};
  whisper_guard::params::ScopedThreadCount threads_{1};
  std::optional<test_support::PulseServer> server_;
  config::Config config_;
  DictationSessionOptions options_;
  DeliveryTarget delivery_;
  SessionHooks hooks_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  Recorder events_;
  std::optional<std::expected<void, OrvaneError>> result_;
  std::thread thread_;
};
test_support::TempDir* DictationSessionTest::models_ = nullptr;

TEST_F(DictationSessionTest, StoppedBeforeSpeechDecodesNothingAndDiscardsTheRecording) {
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  const auto path = recovery_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::exists(*path));
  auto result = finish();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(events_.count<event::Engine>(), 1u);
  EXPECT_EQ(events_.count<event::Processing>(), 0u);
  EXPECT_EQ(events_.count<event::Success>(), 0u);
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_FALSE(recovery_path());
  // Where the start-up time went, step by step.
  const std::string journal = test_support::read_text(home_.path() / "data/dictation-startup-debug.jsonl");
  std::size_t at = 0;
  for (const char* step : {"run_inner_start", "audio_stream_start", "audio_stream_done",
                           "listening_emitted"}) {
    at = journal.find(std::string("\"") + step + "\"", at);
    EXPECT_NE(at, std::string::npos) << step;
  }
  // The model went back to the cache for the next session.
  auto cached = take_cached_model("test");
  EXPECT_TRUE(cached);
  return_model_to_cache("test", std::move(cached));
}

TEST_F(DictationSessionTest, StopMidUtteranceDecodesItAndKeepsTheRecording) {
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  auto voice = speak();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Accumulating>() > 0; }));
  std::this_thread::sleep_for(1500ms);
  auto result = finish();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_GE(events_.count<event::Processing>(), 1u);
  EXPECT_EQ(events_.count<event::Cancelled>(), 0u);
  const auto path = recovery_path();
  ASSERT_TRUE(path);
  ASSERT_TRUE(fs::exists(*path));
  EXPECT_GT(fs::file_size(*path), 44u + 2u * 16'000u);
  // A delivery is always announced by a success.
  if (!events_.delivered.empty()) {
    EXPECT_GE(events_.count<event::Success>(), 1u);
  }
}

// The session's text is the final pass's own: the samples of each final decode, put
// through finalize_dictation_transcription and prepare_result again once the session is
// over, give the texts it delivered, in order.
TEST_F(DictationSessionTest, EachDeliveryIsTheFinalPassOverItsSamples) {
  config_.dictation.accumulate = false;
  std::mutex mutex;
  std::vector<std::vector<float>> finals;
  hooks_.before_final_decode = [&](std::span<const float> samples) {
    const std::scoped_lock lock(mutex);
    finals.emplace_back(samples.begin(), samples.end());
  };
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  auto voice = speak();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Accumulating>() > 0; }));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(finish());
  const SharedModel model = take_cached_model("test");
  ASSERT_TRUE(model);
  std::vector<std::string> expected;
  for (const auto& samples : finals) {
    const std::string prompt = config_.dictation.experience.recognition_hint();
    const auto transcript = finalize_dictation_transcription(config_, samples, model, prompt);
    if (!transcript) continue;
    const auto result = prepare_result(transcript->text, DictationFinalBackend::Whisper, config_, options_.target_kind,
                                       static_cast<double>(samples.size()) / 16'000);
    if (result) expected.push_back(result->raw_text);
  }
  std::vector<std::string> delivered;
  for (const DictationResult& r : events_.delivered) delivered.push_back(r.raw_text);
  EXPECT_FALSE(delivered.empty());
  EXPECT_EQ(delivered, expected);
  return_model_to_cache("test", model);
}

// A decode that takes longer than the audio channel holds: the loop goes on reading, so
// the recording has every sample of the wall time.
TEST_F(DictationSessionTest, ALongDecodeLosesNoAudio) {
  Gate gate;
  hooks_.before_final_decode = [&](std::span<const float>) { gate.wait(); };
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  const auto listening = *events_.first<event::Listening>();
  auto voice = speak();
  ASSERT_TRUE(eventually([&] { return gate.was_entered(); }, 30s));
  // 8 s held: more than the channel's 6.4 s.
  std::this_thread::sleep_for(8s);
  // Speech detection went on meanwhile (levels kept coming).
  const auto levels_before = events_.count<event::Level>();
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(events_.count<event::Level>(), levels_before);
  gate.release();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 1; }, 30s));
  const auto stopped = Clock::now();
  auto result = finish();
  ASSERT_TRUE(result) << result.error().text();
  const auto path = recovery_path();
  ASSERT_TRUE(path && fs::exists(*path));
  const double recorded = static_cast<double>(fs::file_size(*path) - 44) / 2 / 16'000;
  const double wall = std::chrono::duration<double>(stopped - listening).count();
  EXPECT_GT(recorded, wall - 1.0) << "recorded " << recorded << " s of " << wall << " s";
}

TEST_F(DictationSessionTest, CancelDuringADecodeDropsItsResultAndTheRecording) {
  Gate gate;
  hooks_.before_final_decode = [&](std::span<const float>) { gate.wait(); };
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  auto voice = speak();
  ASSERT_TRUE(eventually([&] { return gate.was_entered(); }, 30s));
  const auto path = recovery_path();
  ASSERT_TRUE(path);
  options_.cancel->store(true);
  gate.release();
  auto result = wait_end();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(events_.count<event::Cancelled>(), 1u);
  EXPECT_EQ(events_.count<event::Success>(), 0u);
  EXPECT_TRUE(events_.delivered.empty());
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_FALSE(recovery_path());
}

TEST_F(DictationSessionTest, YieldsToAnotherProcessRecording) {
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  // Another process holds the recording.
  test_support::LockHolder owner(home_.path() / "data/recording.pid");
  auto result = wait_end();
  owner.kill();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(events_.count<event::Yielded>(), 1u);
  EXPECT_EQ(events_.count<event::Processing>(), 0u);
}

// The stream's device went away after speech: the buffered utterance is still decoded,
// the microphone is missing with silence in its place, and the session goes on with it
// once it is back.
TEST_F(DictationSessionTest, ADeviceRemovedAfterAudioIsMissingUntilItIsBack) {
  server_->load_module({"module-null-sink", "sink_name=usbsink", "rate=48000"});
  const std::string source =
      server_->load_module({"module-remap-source", "master=usbsink.monitor", "source_name=usbmic"});
  config_.recording.device = "usbmic";
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  auto voice = speak("usbsink");
  ASSERT_TRUE(eventually([&] { return events_.count<event::Accumulating>() > 0; }));
  server_->pactl({"unload-module", source});
  ASSERT_TRUE(eventually([] { return storage::pid::read_missing_source().has_value(); }));
  EXPECT_EQ(storage::pid::read_missing_source()->device, "usbmic");
  EXPECT_TRUE(eventually([&] { return events_.count<event::Processing>() > 0; })) << "the utterance was not cut";
  const auto path = recovery_path();
  ASSERT_TRUE(path && fs::exists(*path));
  const auto gone_at = fs::file_size(*path);
  EXPECT_TRUE(eventually([&] { return fs::file_size(*path) > gone_at + 32'000; })) << "no silence while it was gone";
  EXPECT_FALSE(done_.load());
  server_->load_module({"module-remap-source", "master=usbsink.monitor", "source_name=usbmic"});
  EXPECT_TRUE(eventually([] { return !storage::pid::read_missing_source().has_value(); })) << "never taken back";
  EXPECT_TRUE(eventually([&] { return server_->recorded_from("usbmic"); }));
  EXPECT_TRUE(finish());
}

// Before any audio a failed reconnect is the session's error, not the no-audio timeout.
TEST_F(DictationSessionTest, ADeviceRemovedBeforeAudioFailsWithTheCaptureError) {
  server_->load_module({"module-null-sink", "sink_name=usbsink", "rate=48000"});
  const std::string source =
      server_->load_module({"module-remap-source", "master=usbsink.monitor", "source_name=usbmic"});
  ASSERT_TRUE(server_->pactl({"suspend-source", "usbmic", "1"}).ok());
  config_.recording.device = "usbmic";
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Engine>() > 0; }));
  server_->pactl({"unload-module", source});
  auto result = wait_end();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("usbmic"), std::string::npos) << result.error().text();
  EXPECT_EQ(events_.count<event::Listening>(), 0u);
  EXPECT_FALSE(recovery_path());
}

// "shared" with no recording device follows the server's default source.
TEST_F(DictationSessionTest, SharedModeFollowsTheDefaultSource) {
  server_->load_module({"module-null-sink", "sink_name=othersink", "rate=48000"});
  server_->load_module({"module-remap-source", "master=othersink.monitor", "source_name=othermic"});
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  // Speech only on the other microphone: heard once the session moved there.
  auto voice = speak("othersink");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(events_.count<event::Accumulating>(), 0u);
  ASSERT_TRUE(server_->pactl({"set-default-source", "othermic"}).ok());
  auto again = speak("othersink");
  ASSERT_TRUE(eventually([&] { return events_.count<event::Accumulating>() > 0; }, 20s));
  auto result = finish();
  ASSERT_TRUE(result) << result.error().text();
}

TEST_F(DictationSessionTest, AMicrophoneThatDeliversNothingFailsAfterThreeSeconds) {
  // A source suspended by the user opens but sends no audio.
  ASSERT_TRUE(server_->pactl({"suspend-source", "mic", "1"}).ok());
  options_.end_on_silence = true;
  const auto started = Clock::now();
  start();
  auto result = wait_end();
  const auto took = Clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), std::string("I/O error: ") + std::string(no_audio_text));
  EXPECT_GE(took, 3s);
  EXPECT_EQ(events_.count<event::Listening>(), 0u);
  EXPECT_EQ(events_.count<event::Silence>(), 0u);
}

// Hands-free: after the last utterance a countdown runs, and the session ends by itself.
TEST_F(DictationSessionTest, HandsFreeEndsAfterTheSilenceTimeout) {
  options_.end_on_silence = true;
  config_.dictation.silence_timeout_ms = 800;
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  std::this_thread::sleep_for(1200ms);
  // No countdown before any speech.
  EXPECT_EQ(events_.count<event::Silence>(), 0u);
  auto voice = speak();
  auto result = wait_end();
  ASSERT_TRUE(result) << result.error().text();
  std::vector<std::uint64_t> remaining;
  {
    const std::scoped_lock lock(events_.mutex);
    for (const auto& [e, at] : events_.events)
      if (const auto* s = std::get_if<event::Silence>(&e)) {
        EXPECT_EQ(s->total_ms, 800u);
        remaining.push_back(s->remaining_ms);
      }
  }
  ASSERT_FALSE(remaining.empty());
  EXPECT_TRUE(std::ranges::is_sorted(remaining, std::greater{}));
  const auto path = recovery_path();
  ASSERT_TRUE(path && fs::exists(*path));
}

// An utterance is cut at exactly the longest allowed length and listening goes on.
TEST_F(DictationSessionTest, TheLongestUtteranceIsCutAtItsLength) {
  config_.dictation.max_utterance_secs = 1;
  std::mutex mutex;
  std::vector<std::size_t> passes;
  hooks_.before_final_decode = [&](std::span<const float> samples) {
    const std::scoped_lock lock(mutex);
    passes.push_back(samples.size());
  };
  start();
  ASSERT_TRUE(eventually([&] { return events_.count<event::Listening>() > 0; }));
  auto voice = speak();
  ASSERT_TRUE(eventually([&] {
    const std::scoped_lock lock(mutex);
    return passes.size() >= 2;
  }));
  auto result = finish();
  ASSERT_TRUE(result) << result.error().text();
  const std::scoped_lock lock(mutex);
  EXPECT_EQ(passes.front(), 16'000u);
}

// The command line's wiring: the core's outputs between the session and the terminal.
TEST_F(DictationSessionTest, TheCoreOutputsFinishTheJoinedText) {
  config_.dictation.destination = "stdout";
  config_.dictation.daily_note_log = false;
  config_.output_dir = home_.path() / "notes";
  delivery_ = core_delivery(config_, [this](const DictationResult& r) {
    const std::scoped_lock lock(events_.mutex);
    events_.delivered.push_back(r);
  });
  // Two fixed utterances instead of the random model's words.
  std::vector<DictationResult> accumulated;
  complete_dictation(config_, "first part", 1.0, options_, accumulated, delivery_);
  complete_dictation(config_, "second part", 1.0, options_, accumulated, delivery_);
  ASSERT_EQ(accumulated.size(), 2u);
  EXPECT_EQ(events_.delivered.size(), 2u);  // "stdout" prints each utterance as it comes
  finish_accumulated_session(config_, options_, accumulated, delivery_, [this](const DictationEvent& e) {
    const std::scoped_lock lock(events_.mutex);
    events_.events.emplace_back(e, Clock::now());
  });
  EXPECT_EQ(events_.count<event::Success>(), 1u);
  EXPECT_EQ(events_.delivered.size(), 2u);  // the joined text is not printed again
  EXPECT_TRUE(accumulated.empty());
}

// 2 s of tone are 20 chunks (a chunk more where the tone straddles a chunk's edge).
TEST_F(DictationSessionTest, AccumulatingKeepsTenQuietChunksInTheUtterance) {
  const std::size_t chunks = first_pass_after_tone() / 1'600;
  EXPECT_GE(chunks, 20u + 10u);
  EXPECT_LE(chunks, 22u + 10u);
}

TEST_F(DictationSessionTest, OneUtteranceAtATimeKeepsFiveQuietChunks) {
  config_.dictation.accumulate = false;
  const std::size_t chunks = first_pass_after_tone() / 1'600;
  EXPECT_GE(chunks, 20u + 5u);
  EXPECT_LE(chunks, 22u + 5u);
}

TEST_F(DictationSessionTest, AMissingModelFailsBeforeTheMicrophoneOpens) {
  config_.dictation.model = "absent";
  start();
  auto result = wait_end();
  ASSERT_FALSE(result);
  EXPECT_EQ(events_.count<event::Engine>(), 0u);
  EXPECT_FALSE(recovery_path());
}

TEST_F(DictationSessionTest, AWholeSessionWithAMissingModelTellsTheSinkAndSucceeds) {
  config_.dictation.model = "absent";
  auto result = run_session(
      stop_, config_, options_,
      [this](const DictationEvent& e) {
        const std::scoped_lock lock(events_.mutex);
        events_.events.emplace_back(e, Clock::now());
      },
      delivery_);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_EQ(events_.count<event::ModelMissing>(), 1u);
  const auto& missing = std::get<event::ModelMissing>(events_.events.front().first).missing;
  EXPECT_EQ(missing.setup_command, "pellum setup --model 'absent'");
  EXPECT_FALSE(fs::exists(home_.path() / "data/dictation.pid"));
}

}  // namespace session_tests
}  // namespace orvane::dictation_session
