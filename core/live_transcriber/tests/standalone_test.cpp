// The standalone live session with a scripted input and decoder: refusals, the stop
// requests, the speech detector, utterances cut and forced, reconnects, the audio copy,
// the hand-over of the artifacts, and a decoder slower than the speech.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "log_capture.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live/status.hpp"
#include "orvane/live/transcript_line.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/pid.hpp"
#include "standalone_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "whisper_test_model.hpp"

namespace orvane::live_transcriber::standalone {
namespace {

namespace fs = std::filesystem;
namespace lt = live::live_transcript;
namespace lp = live::live_partials;
using namespace std::chrono_literals;
using orvane::test_support::LogCapture;
using transcribe::streaming_whisper::StreamingTranscript;

constexpr std::size_t chunk = 1'600;

// Polls until `done` or a generous deadline; false when the deadline passed.
template <class Fn>
bool eventually(Fn done, std::chrono::seconds deadline = 20s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One scripted input event: a chunk with its level, or an input fault.
struct Step {
  enum Kind { Chunk, StreamError, Disconnect } kind = Chunk;
  float rms = 0;
  float value = 0;  // every sample of the chunk
};
std::vector<Step> chunks(std::size_t n, float rms, float value = 0.0f) {
  return std::vector<Step>(n, Step{Step::Chunk, rms, value});
}
std::vector<Step> loud(std::size_t n, float value = 0.25f) { return chunks(n, 0.1f, value); }
std::vector<Step> quiet(std::size_t n) { return chunks(n, 0.0005f); }
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The input the loop reads: each open gives a fresh queue; opens from `fail_from` on fail.
struct FakeInput {
  std::mutex mutex;
  std::vector<capture::ChannelPtr<capture::AudioChunk>> queues;
  std::vector<std::shared_ptr<std::atomic<bool>>> errors;
  int fail_from = INT_MAX;
  std::size_t capacity = 100'000;

  std::expected<InputStream, CaptureError> open(const std::optional<std::string>&) {
    std::lock_guard lock(mutex);
    if (static_cast<int>(queues.size()) >= fail_from)
      return std::unexpected(CaptureError(CaptureError::DeviceNotFound{}));
    auto queue = std::make_shared<capture::Channel<capture::AudioChunk>>(capacity);
    auto error = std::make_shared<std::atomic<bool>>(false);
    queues.push_back(queue);
    errors.push_back(error);
    return InputStream{queue, "fake-mic-" + std::to_string(queues.size()), error,
                       std::make_shared<std::atomic<std::uint64_t>>(0), nullptr};
  }
  std::size_t opens() {
    std::lock_guard lock(mutex);
    return queues.size();
  }
  capture::ChannelPtr<capture::AudioChunk> queue(std::size_t i) {
    std::lock_guard lock(mutex);
    return queues.at(i);
  }
  std::shared_ptr<std::atomic<bool>> error(std::size_t i) {
    std::lock_guard lock(mutex);
    return errors.at(i);
  }
};

// A decoder whose answers the test writes. `delay`: each pass waits that long, or until
// it is aborted.
struct Script {
  std::mutex mutex;
  std::vector<std::size_t> finals;  // samples of each final pass
  std::size_t drafts = 0;
  std::size_t aborted = 0;
  std::uint64_t loads = 0;
  bool load_fails = false;
  std::chrono::milliseconds delay{0};

  LiveDecoder decoder() {
    LiveDecoder d;
    d.load = [this](const config::Config&) -> std::expected<transcribe::WhisperContext, OrvaneError> {
      std::lock_guard lock(mutex);
      ++loads;
      if (load_fails)
        return std::unexpected(OrvaneError(TranscribeError(TranscribeError::ModelLoadError{"no model here"})));
      return transcribe::WhisperContext{};
    };
    d.transcribe = [this](const transcribe::WhisperContext&, std::span<const float> audio, std::optional<std::string>,
                          std::shared_ptr<std::atomic<bool>> abort,
                          bool is_final) -> std::optional<StreamingTranscript> {
      std::chrono::milliseconds delay_now;
      {
        std::lock_guard lock(mutex);
        delay_now = delay;
      }
      const auto until = std::chrono::steady_clock::now() + delay_now;
      while (std::chrono::steady_clock::now() < until) {
        if (abort && abort->load()) {
          std::lock_guard lock(mutex);
          ++aborted;
          return std::nullopt;
        }
        std::this_thread::sleep_for(2ms);
      }
      std::lock_guard lock(mutex);
      if (!is_final) {
        ++drafts;
        return StreamingTranscript{"still speaking", std::string("en"), audio.size() / 16'000.0, false};
      }
      finals.push_back(audio.size());
      return StreamingTranscript{"Utterance number " + std::to_string(finals.size()) + ".", std::string("en"),
                                 audio.size() / 16'000.0, true};
    };
    return d;
  }
  std::vector<std::size_t> taken() {
    std::lock_guard lock(mutex);
    return finals;
  }
};

struct SessionRun {
  std::expected<lt::LiveTranscriptSummary, OrvaneError> result =
      std::unexpected(OrvaneError(IoError(IoErrorKind::Other, "not run")));
  std::size_t refused_chunks = 0;  // chunks the input queue could not take
  int released = 0;
};

class StandaloneTest : public ::testing::Test {
 protected:
  StandaloneTest() {
    fs::create_directories(home_.path());
    config_.live_transcript.promote_on_stop = config::PromoteOnStop::Off;
    config_.live_transcript.save_wav = true;
    seams_.open_input = [this](const std::optional<std::string>& d, const std::string&) { return input_.open(d); };
    seams_.watch_default_input = false;
  }

  // Starts the session on its own thread.
  void start() {
    auto [pub, sub] = lp::channel(1, 8, "standalone");
    subscriber_.emplace(std::move(sub));
    services_.decoder = script_.decoder();
    thread_ = std::thread([this, pub = std::move(pub)]() mutable {
      run_.result = run_session(
          stop_, config_, desktop_id_, std::move(pub), caller_queues_, [this] { ++run_.released; }, services_, seams_);
      finished_.store(true);
    });
  }

  // Feeds `steps` into the current input; waits for the loop to take each stream's share.
  void feed(const std::vector<Step>& steps, std::chrono::microseconds pace = 0us) {
    ASSERT_TRUE(eventually([&] { return input_.opens() > 0 || finished_.load(); }));
    if (input_.opens() == 0) return;
    std::size_t stream = input_.opens() - 1;
    for (const auto& step : steps) {
      if (step.kind != Step::Chunk) {
        auto queue = input_.queue(stream);
        ASSERT_TRUE(eventually([&] { return queue->size() == 0; }));
        if (step.kind == Step::StreamError) input_.error(stream)->store(true);
        if (step.kind == Step::Disconnect) queue->sender_done();
        ASSERT_TRUE(eventually([&] { return input_.opens() > stream + 1 || finished_.load(); }));
        stream = input_.opens() - 1;
        continue;
      }
      capture::AudioChunk c;
      c.samples.assign(chunk, step.value);
      c.rms = step.rms;
      c.captured_at = std::chrono::steady_clock::now();
      if (!input_.queue(stream)->try_send(std::move(c))) ++run_.refused_chunks;
      if (pace.count() > 0) std::this_thread::sleep_for(pace);
    }
    auto queue = input_.queue(stream);
    ASSERT_TRUE(eventually([&] { return queue->size() == 0 || finished_.load(); }));
  }

  // Back to a fresh session, for tables of cases.
  void reset() {
    wait();
    input_.queues.clear();
    input_.errors.clear();
    {
      std::lock_guard lock(script_.mutex);
      script_.finals.clear();
      script_.drafts = script_.aborted = 0;
      script_.loads = 0;
    }
    stop_->store(false);
    finished_.store(false);
    run_ = SessionRun{};
  }

  void stop_and_wait() {
    stop_->store(true);
    wait();
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  ~StandaloneTest() override {
    stop_->store(true);
    wait();
  }

  SessionRun& session(const std::vector<Step>& steps) {
    start();
    feed(steps);
    stop_and_wait();
    return run_;
  }

  std::vector<lt::TranscriptLine> lines() const {
    if (!run_.result) return {};
    auto path = run_.result->path;
    if (path.extension() != ".jsonl") path.replace_extension(".jsonl");
    return lt::parse_transcript_lines(orvane::test_support::read_text(path));
  }

  std::optional<lp::SupersedeReason> last_close() {
    for (;;) {
      auto event = subscriber_->try_recv();
      if (std::holds_alternative<lp::Empty>(event)) return std::nullopt;
      if (const auto* closed = std::get_if<lp::Superseded>(&event)) return closed->reason;
    }
  }

  orvane::test_support::TempDir home_;
  orvane::test_support::ScopedEnv data_{"ORVANE_DATA_DIR", home_.path().string()};
  config::Config config_;
  FakeInput input_;
  Script script_;
  SessionSeams seams_;
  StandaloneServices services_;
  std::optional<std::string> desktop_id_;
  bool caller_queues_ = false;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<lp::LivePartialSubscriber> subscriber_;
  std::atomic<bool> finished_{false};
  SessionRun run_;
  std::thread thread_;
};

// ---- The speech detector ---------------------------------------------------------------------

TEST(SpeechDetector, StrictlyAboveFourTimesTheFloorWithAHangover) {
  struct Case {
    float level;
    bool speech;
  };
  for (const auto& [level, speech] : {Case{0.0041f, true}, Case{0.004f, false}, Case{0.0005f, false}}) {
    SpeechDetector d;
    EXPECT_EQ(d.classify(level), speech) << level;
  }

  // After speech, five quiet chunks keep the utterance; the floor does not move meanwhile.
  SpeechDetector d;
  ASSERT_TRUE(d.classify(0.1f));
  d.in_utterance = true;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(d.classify(0.0005f)) << i;
  EXPECT_FLOAT_EQ(d.noise_floor(), 0.001f);
  EXPECT_FALSE(d.classify(0.0005f));
  EXPECT_FLOAT_EQ(d.noise_floor(), 0.001f + (0.0005f - 0.001f) * 0.06f);
  // Hangover chunks outside an utterance are silence.
  SpeechDetector fresh;
  ASSERT_TRUE(fresh.classify(0.1f));
  EXPECT_FALSE(fresh.classify(0.0005f));

  // The floor rises slowly towards loud rooms and stays within its bounds.
  SpeechDetector rising;
  for (int i = 0; i < 2000; ++i) (void)rising.classify(rising.noise_floor() * 3.9f);
  EXPECT_FLOAT_EQ(rising.noise_floor(), 0.02f);
  SpeechDetector falling;
  for (int i = 0; i < 2000; ++i) (void)falling.classify(0.0f);
  EXPECT_FLOAT_EQ(falling.noise_floor(), 0.0001f);
}

TEST(SpeechDetector, LongestUtterance) {
  EXPECT_EQ(longest_utterance_samples(30), 480'000u);
  EXPECT_EQ(longest_utterance_samples(2), 80'000u);
  EXPECT_EQ(longest_utterance_samples(0), 80'000u);
  EXPECT_EQ(longest_utterance_samples(UINT64_MAX), UINT64_MAX);
}

// ---- Refusals and stop requests ---------------------------------------------------------------

// What else holds the microphone, or forbids capturing, refuses the session before any
// microphone opens: another process holding the recording's, the dictation's or a voice
// session's file, and a sensitive meeting.
TEST_F(StandaloneTest, ALiveRecordingDictationVoiceSessionOrSensitiveMeetingRefusesTheSession) {
  struct Case {
    std::string_view file;  // held by another process; empty: a sensitive meeting runs
    std::string_view text;
  };
  for (const auto& [file, text] :
       {Case{"recording.pid", "recording in progress — stop recording before starting live transcript"},
        Case{"dictation.pid", "dictation in progress — stop dictation before starting live transcript"},
        Case{"voice.pid", "a voice session is open — close it before starting live transcript"},
        Case{"", "sensitive meeting \"Board\" in progress — nothing is captured beside it; stop it before starting "
                 "live transcript"}}) {
    SCOPED_TRACE(std::string(file));
    std::optional<orvane::test_support::LockHolder> owner;
    if (!file.empty())
      owner.emplace(base::data_dir() / file);
    else
      ASSERT_TRUE(note::sensitive::start(std::string("Board"), config::Config{}, note::sensitive::SessionOwner::None));
    std::vector<std::string> failed;
    services_.desktop_context.mark_failed = [&](const std::string& id, const base::timefmt::DateTime&,
                                                const std::string& diagnostic) {
      failed.push_back(id + ": " + diagnostic);
    };
    auto result = run_session(
        stop_, config_, "ctx-1", std::nullopt, false, [this] { ++run_.released; }, services_, seams_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), text);
    EXPECT_EQ(failed, std::vector<std::string>{"ctx-1: " + std::string(text)});
    EXPECT_FALSE(fs::exists(base::data_dir() / "live-transcript.pid"));
    EXPECT_EQ(input_.opens(), 0u);
    owner.reset();
    if (!file.empty()) fs::remove(base::data_dir() / file);
    fs::remove(note::sensitive::session_path());
  }
  services_.desktop_context.mark_failed = nullptr;
  EXPECT_EQ(run_.released, 0);
}

TEST_F(StandaloneTest, AnotherLiveSessionHoldsThePidFile) {
  auto held = storage::pid::create_pid_guard(base::data_dir() / "live-transcript.pid");
  ASSERT_TRUE(held);
  auto result = run_session(stop_, config_, std::nullopt, std::nullopt, false, {}, services_, seams_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), fmt::format("live transcript already active (PID: {})", ::getpid()));
  EXPECT_TRUE(fs::exists(base::data_dir() / "live-transcript.pid"));
}

TEST_F(StandaloneTest, ALeftoverStopIsConsumedAtStartAndTheSessionRuns) {
  orvane::test_support::write_text(storage::pid::stop_sentinel_path(), "stop");
  session(loud(12) + quiet(10));
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_FALSE(fs::exists(storage::pid::stop_sentinel_path()));
  EXPECT_EQ(lines().size(), 1u);
  // Nothing of the session's files is left but the transcript and audio.
  EXPECT_FALSE(fs::exists(base::data_dir() / "live-transcript.pid"));
  EXPECT_FALSE(fs::exists(lt::status_path()));
}

// What a killed session left in the live files is the program's to file: its filing runs
// once the session holds them, before anything writes over them.
TEST_F(StandaloneTest, TheProgramsFilingRunsWithTheLiveFilesHeldBeforeTheyAreWrittenOver) {
  const fs::path wav = base::data_dir() / "live-transcript.wav";
  const fs::path transcript = base::data_dir() / "live-transcript.jsonl";
  orvane::test_support::write_text(wav, "the killed session's audio");
  orvane::test_support::write_text(transcript, "the killed session's lines\n");
  int calls = 0;
  std::optional<storage::Holder> holder;
  std::string audio_then, lines_then;
  services_.file_abandoned = [&] {
    ++calls;
    holder = storage::pid::holder(base::data_dir() / "live-transcript.pid");
    audio_then = orvane::test_support::read_text(wav);
    lines_then = orvane::test_support::read_text(transcript);
  };
  session(loud(12) + quiet(10));
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(holder->ours);
  EXPECT_EQ(holder->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(audio_then, "the killed session's audio");
  EXPECT_EQ(lines_then, "the killed session's lines\n");
}

TEST_F(StandaloneTest, APlainStopEndsTheSession) {
  start();
  feed(loud(12) + quiet(10));
  ASSERT_TRUE(storage::pid::request_stop_sentinel("stop"));
  ASSERT_TRUE(eventually([&] { return finished_.load(); }));
  wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(run_.result->line_count, 1u);
  EXPECT_FALSE(fs::exists(storage::pid::stop_sentinel_path()));
}

// `pellum stop` ends a recording through a plain request; a session running beside the
// recording leaves it for the recording and stops only for a request naming it.
TEST_F(StandaloneTest, BesideARecordingOnlyAStopNamingThisSessionIsTaken) {
  start();
  feed(quiet(3));
  orvane::test_support::LockHolder recorder(storage::pid::recording_pid_path());
  ASSERT_TRUE(storage::pid::request_stop_sentinel("stop"));
  feed(quiet(20));  // two seconds of turns, each looking at the request
  EXPECT_FALSE(finished_.load());
  EXPECT_EQ(orvane::test_support::read_text(storage::pid::stop_sentinel_path()), "stop");

  ASSERT_TRUE(storage::pid::request_stop_sentinel(fmt::format("stop-pid:{}", ::getpid())));
  ASSERT_TRUE(eventually([&] { return finished_.load(); }));
  wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_FALSE(fs::exists(storage::pid::stop_sentinel_path()));
}

// ---- Utterances ------------------------------------------------------------------------------

TEST_F(StandaloneTest, OneLoudChunkIsDiscardedAndFiveMakeAFinal) {
  struct Case {
    std::size_t loud;
    std::vector<std::size_t> finals;  // 5 hangover chunks follow the loud ones
    lp::SupersedeReason close;
  };
  for (const auto& c :
       {Case{1, {}, lp::SupersedeReason::discarded}, Case{5, {16'000}, lp::SupersedeReason::finalizing}}) {
    SCOPED_TRACE(c.loud);
    reset();
    session(quiet(3) + loud(c.loud) + quiet(10));
    ASSERT_TRUE(run_.result) << run_.result.error().text();
    EXPECT_EQ(script_.taken(), c.finals);
    EXPECT_EQ(run_.result->line_count, c.finals.size());
    EXPECT_EQ(last_close(), c.close);
  }
}

TEST_F(StandaloneTest, LongSpeechIsCutAtTheLongestUtterance) {
  config_.live_transcript.max_utterance_secs = 2;  // behaves as 5 s
  session(loud(120) + quiet(10));
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  // 50 chunks, 50 chunks, then 20 loud and 5 hangover chunks.
  EXPECT_EQ(script_.taken(), (std::vector<std::size_t>{80'000, 80'000, 40'000}));
  const auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "Utterance number 1.");
}

TEST_F(StandaloneTest, DraftsOfTheCurrentSpeechArePublished) {
  config_.transcription.partial_max_secs = 3;
  start();
  feed(loud(25));  // 2.5 s: one draft request
  ASSERT_TRUE(eventually([&] {
    for (;;) {
      auto event = subscriber_->try_recv();
      if (const auto* partial = std::get_if<lp::LivePartial>(&event)) return partial->text == "still speaking";
      if (std::holds_alternative<lp::Empty>(event)) return false;
    }
  }));
  feed(quiet(10));
  stop_and_wait();
  ASSERT_TRUE(run_.result);
  EXPECT_EQ(script_.taken(), (std::vector<std::size_t>{48'000}));
}

// ---- Reconnects ------------------------------------------------------------------------------

TEST_F(StandaloneTest, AReconnectDiscardsTheOpenUtterance) {
  struct Case {
    Step::Kind fault;
    std::string_view log;
  };
  for (const auto& [fault, log_text] :
       {Case{Step::StreamError, "discarding partial utterance across device reconnect samples_discarded=19200"},
        Case{Step::Disconnect, "discarding partial utterance across stream reconnect samples_discarded=19200"}}) {
    SCOPED_TRACE(std::string(log_text));
    LogCapture log("orvane_core::live_transcriber");
    reset();
    start();
    feed(loud(12) + std::vector<Step>{Step{fault}} + quiet(10) + loud(10) + quiet(10));
    stop_and_wait();
    ASSERT_TRUE(run_.result) << run_.result.error().text();
    EXPECT_EQ(input_.opens(), 2u);
    EXPECT_EQ(log.count_containing(std::string(log_text)), 1u);
    // Only the utterance after the reconnect is transcribed: 10 loud and 5 hangover chunks.
    EXPECT_EQ(script_.taken(), (std::vector<std::size_t>{24'000}));
  }
}

// ---- Ends of the session ---------------------------------------------------------------------

TEST_F(StandaloneTest, AFailedLineWriteEndsTheSession) {
  seams_.writer.write = [](int, std::string_view) -> std::expected<void, IoError> {
    return std::unexpected(IoError::from_errno(ENOSPC));
  };
  LogCapture log("orvane_core::live_transcriber");
  start();
  feed(loud(12) + quiet(10));
  ASSERT_TRUE(eventually([&] { return finished_.load(); }));
  wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(run_.result->line_count, 0u);
  EXPECT_EQ(log.count_containing("JSONL write failed — stopping session to prevent data loss"), 1u);
  EXPECT_EQ(run_.released, 1);
}

// A microphone that cannot be opened again is missing, not the end: the open utterance
// is finished, silence stands in for it and it is taken back once it opens again.
TEST_F(StandaloneTest, AFailedReconnectFinishesTheUtteranceAndWaitsForTheMicrophone) {
  {
    std::lock_guard lock(input_.mutex);
    input_.fail_from = 1;
  }
  LogCapture log("orvane_core::live_transcriber");
  start();
  feed(loud(12));
  input_.error(0)->store(true);
  ASSERT_TRUE(eventually([&] { return storage::pid::read_missing_source().has_value(); }));
  EXPECT_EQ(storage::pid::read_missing_source()->device, "fake-mic-1");
  EXPECT_EQ(log.count_containing("live transcript reconnect failed: "), 1u);
  ASSERT_TRUE(eventually([&] { return script_.taken().size() == 1; }));
  EXPECT_FALSE(finished_.load());
  {
    std::lock_guard lock(input_.mutex);
    input_.fail_from = INT_MAX;
  }
  ASSERT_TRUE(eventually([&] { return input_.opens() == 2; }));
  EXPECT_TRUE(eventually([&] { return !storage::pid::read_missing_source().has_value(); }));
  feed(loud(10) + quiet(10));
  stop_and_wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(script_.taken(), (std::vector<std::size_t>{19'200, 24'000}));
  EXPECT_EQ(run_.result->line_count, 2u);
}

TEST_F(StandaloneTest, AnInputThatCannotBeOpenedFailsTheSession) {
  input_.fail_from = 0;
  std::vector<std::string> failed;
  services_.desktop_context.mark_failed = [&](const std::string& id, const base::timefmt::DateTime&,
                                              const std::string&) { failed.push_back(id); };
  desktop_id_ = "ctx-9";
  start();
  wait();
  ASSERT_FALSE(run_.result);
  EXPECT_EQ(run_.released, 1);
  EXPECT_EQ(failed, std::vector<std::string>{"ctx-9"});
  EXPECT_FALSE(fs::exists(base::data_dir() / "live-transcript.pid"));
  EXPECT_EQ(lt::read_status()->state, lt::LiveSessionState::Starting);
}

// ---- The hand-over ---------------------------------------------------------------------------

TEST_F(StandaloneTest, EveryOutcomeOfTheHandOver) {
  struct Case {
    std::string_view name;
    config::PromoteOnStop mode;
    bool save_wav;
    bool caller_queues;
    bool completes;  // the desktop-context session is marked complete
  };
  const Case cases[] = {
      {"scratch", config::PromoteOnStop::Off, true, false, true},
      {"preserved", config::PromoteOnStop::Preserve, true, false, true},
      {"promoted", config::PromoteOnStop::Process, true, false, false},
      {"queued by the caller", config::PromoteOnStop::Process, true, true, false},
      {"transcript only", config::PromoteOnStop::Process, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    reset();
    fs::remove_all(base::data_dir());
    fs::create_directories(base::data_dir());
    config_.live_transcript.promote_on_stop = c.mode;
    config_.live_transcript.save_wav = c.save_wav;
    caller_queues_ = c.caller_queues;
    desktop_id_ = "ctx-2";
    std::vector<nlohmann::json> completed;
    services_.desktop_context.mark_complete = [&](const std::string& id, const fs::path& transcript,
                                                  const std::optional<fs::path>& audio, const base::timefmt::DateTime&,
                                                  const nlohmann::json& summary) {
      completed.push_back(
          {{"id", id}, {"transcript", transcript.string()}, {"audio", audio.has_value()}, {"summary", summary}});
    };
    std::vector<fs::path> processed;
    services_.process = [&](const fs::path& wav) -> std::expected<std::string, capture::live_session::LiveSessionError> {
      processed.push_back(wav);
      return (base::data_dir() / "meeting.md").string();
    };
    session(loud(12) + quiet(10));
    ASSERT_TRUE(run_.result) << run_.result.error().text();
    EXPECT_EQ(run_.released, 1);
    EXPECT_EQ(run_.result->line_count, 1u);
    const auto path = run_.result->path;
    const auto sessions = base::data_dir() / "live-sessions";
    if (c.name == "scratch") {
      EXPECT_EQ(path, base::data_dir() / "live-transcript.jsonl");
      EXPECT_TRUE(fs::exists(base::data_dir() / "live-transcript.wav"));
    } else if (c.name == "promoted") {
      EXPECT_EQ(path, base::data_dir() / "meeting.md");
      ASSERT_EQ(processed.size(), 1u);
      EXPECT_EQ(processed[0].parent_path(), sessions);
    } else if (c.name == "transcript only") {
      EXPECT_EQ(path.parent_path(), sessions);
      EXPECT_EQ(path.extension(), ".jsonl");
      EXPECT_EQ(lines().size(), 1u);
      EXPECT_FALSE(fs::exists(base::data_dir() / "live-transcript.jsonl"));
      EXPECT_TRUE(processed.empty());
    } else {
      EXPECT_EQ(path.parent_path(), sessions);
      EXPECT_EQ(path.extension(), ".wav");
      EXPECT_TRUE(processed.empty());
    }
    ASSERT_EQ(completed.size(), c.completes ? 1u : 0u);
    if (c.completes) {
      EXPECT_EQ(completed[0]["id"], "ctx-2");
      EXPECT_EQ(completed[0]["audio"], c.save_wav);
      EXPECT_EQ(completed[0]["summary"]["line_count"], 1);
      EXPECT_TRUE(completed[0]["summary"]["meeting_path"].is_null());
    }
    EXPECT_FALSE(fs::exists(base::data_dir() / "live-transcript.pid"));
    EXPECT_FALSE(fs::exists(lt::status_path()));
  }
}

// Without an id from the caller the desktop-context store is asked for one; without
// the store's marks the session has none and marks nothing.
TEST_F(StandaloneTest, TheDesktopContextSessionComesFromTheStoreWhenNotGiven) {
  std::vector<std::string> completed;
  services_.desktop_context.maybe_start_session = [](const config::Config&, const base::timefmt::DateTime&) {
    return std::optional<std::string>("ctx-auto");
  };
  services_.desktop_context.mark_complete = [&](const std::string& id, const fs::path&, const std::optional<fs::path>&,
                                                const base::timefmt::DateTime&,
                                                const nlohmann::json&) { completed.push_back(id); };
  session(loud(12) + quiet(10));
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(completed, std::vector<std::string>{"ctx-auto"});
  const auto events = orvane::test_support::read_text(events::events_path());
  EXPECT_NE(events.find(R"("session_id":"ctx-auto")"), std::string::npos) << events;

  reset();
  completed.clear();
  services_.desktop_context = {};
  session(loud(12) + quiet(10));
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_TRUE(completed.empty());
}

// ---- A decoder slower than the speech --------------------------------------------------------

std::optional<std::vector<short>> wav_samples(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return std::nullopt;
  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

// The loop never waits for a pass: with the real queue's 6.4 s and a decoder taking
// a second a pass, audio arriving faster than real time is all taken and all kept.
TEST_F(StandaloneTest, ASlowDecoderLosesNoAudio) {
  script_.delay = 1000ms;
  input_.capacity = capture::streaming::AudioStream::channel_capacity;
  config_.transcription.partial_max_secs = 30;
  config_.live_transcript.stop_drain_ms = 20'000;
  std::vector<Step> speech;
  for (int i = 0; i < 4; ++i) speech = speech + loud(40, 0.25f) + quiet(10);
  start();
  feed(speech, 3ms);
  stop_and_wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(run_.refused_chunks, 0u);
  EXPECT_EQ(script_.taken().size(), 4u);
  EXPECT_EQ(run_.result->line_count, 4u);
  const auto wav = wav_samples(base::data_dir() / "live-transcript.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), speech.size() * chunk);
  EXPECT_EQ((*wav)[0], 8191);
}

// A write held until the test lets it go: `hold` waits there, `entered` says one came.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  void hold() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.wait(lock, [&] { return open; });
  }
  bool was_entered() {
    std::lock_guard lock(mutex);
    return entered;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Nor for a line being written: while a line's write holds the writer, chunks are
// still taken and their audio kept; the line follows once its write ends.
TEST_F(StandaloneTest, ALineBeingWrittenHoldsUpNoChunk) {
  auto gate = std::make_shared<Gate>();
  seams_.writer.write = [gate](int fd, std::string_view bytes) -> std::expected<void, IoError> {
    gate->hold();
    return base::util::write_all(fd, bytes);
  };
  // Opened on every way out, so a failed expectation does not leave the session stuck.
  std::shared_ptr<void> opened(nullptr, [gate](void*) { gate->release(); });
  const auto speech = loud(12) + quiet(10);
  start();
  feed(speech);
  ASSERT_TRUE(eventually([&] { return gate->was_entered(); }));
  const auto queue = input_.queue(0);
  const auto more = quiet(30);
  for (const auto& step : more) {
    capture::AudioChunk c;
    c.samples.assign(chunk, step.value);
    c.rms = step.rms;
    c.captured_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(queue->try_send(std::move(c)));
  }
  EXPECT_TRUE(eventually([&] { return queue->size() == 0; }, 10s)) << "the loop waited for the line";
  gate->release();
  stop_and_wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(run_.result->line_count, 1u);
  const auto wav = wav_samples(base::data_dir() / "live-transcript.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), (speech.size() + more.size()) * chunk);
}

// Nor for the audio copy's own write (a disk that stalls under writeback): chunks are
// taken and transcribed while a write of the copy is held, and the copy gets every
// chunk once it goes on.
TEST_F(StandaloneTest, AnAudioCopyWriteHoldsUpNoChunk) {
  auto gate = std::make_shared<Gate>();
  auto writes = std::make_shared<std::atomic<int>>(0);
  // The header is written as the session opens; the audio's writes are held.
  seams_.writer.wav_write = [gate, writes](int fd, std::string_view bytes) -> std::expected<void, IoError> {
    if (writes->fetch_add(1) > 0) gate->hold();
    return base::util::write_all(fd, bytes);
  };
  std::shared_ptr<void> opened(nullptr, [gate](void*) { gate->release(); });
  const auto speech = loud(12) + quiet(10) + loud(12) + quiet(30);
  start();
  feed(speech);
  EXPECT_TRUE(eventually([&] { return gate->was_entered(); }));
  EXPECT_TRUE(eventually([&] { return script_.taken().size() == 2; }, 10s)) << "the loop waited for the copy";
  gate->release();
  stop_and_wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(run_.result->line_count, 2u);
  const auto wav = wav_samples(base::data_dir() / "live-transcript.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), speech.size() * chunk);
}

// A full disk under the audio copy stops the copy, not the transcription.
TEST_F(StandaloneTest, AFailedAudioWriteStopsOnlyTheCopy) {
  auto writes = std::make_shared<std::atomic<int>>(0);
  // The header and the first chunks go through; one write fails, the next would not.
  seams_.writer.wav_write = [writes](int fd, std::string_view bytes) -> std::expected<void, IoError> {
    if (writes->fetch_add(1) + 1 == 6) return std::unexpected(IoError::from_errno(ENOSPC));
    return base::util::write_all(fd, bytes);
  };
  LogCapture log("orvane_core::live_transcriber");
  session(loud(12) + quiet(10) + loud(12) + quiet(10));
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(log.count_containing("WAV write failed (disk full?), continuing without: "), 1u);
  EXPECT_EQ(run_.result->line_count, 2u);
  const auto wav = wav_samples(base::data_dir() / "live-transcript.wav");
  ASSERT_TRUE(wav);
  // What came before the failure is kept and finalized; nothing after it.
  EXPECT_GT(wav->size(), 0u);
  EXPECT_LT(wav->size(), 10 * chunk);
  EXPECT_EQ(wav->size() % chunk, 0u);
}

// At a stop the queued finals have the drain time; a pass still running then is aborted
// and the finals behind it are skipped, so a stop never waits for a long queue.
TEST_F(StandaloneTest, AStopWaitsForTheQueuedFinalsOnlyForTheDrainTime) {
  script_.delay = 60'000ms;  // ends only when aborted
  config_.live_transcript.stop_drain_ms = 200;
  LogCapture log("orvane_core::live_transcriber");
  start();
  feed(loud(12) + quiet(10) + loud(12) + quiet(10) + loud(12) + quiet(10));
  stop_and_wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(run_.result->line_count, 0u);
  {
    std::lock_guard lock(script_.mutex);
    EXPECT_EQ(script_.aborted, 1u);
  }
  EXPECT_EQ(log.count_containing("live transcript stop drain expired finals_skipped=2"), 1u);
}

// A model that cannot be loaded is tried once per utterance, not for every chunk.
TEST_F(StandaloneTest, AMissingModelIsTriedOncePerUtterance) {
  script_.load_fails = true;
  LogCapture log("orvane_core::live_transcriber");
  session(loud(30) + quiet(10) + loud(30) + quiet(10) + loud(30) + quiet(10));
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(run_.result->line_count, 0u);
  {
    std::lock_guard lock(script_.mutex);
    EXPECT_EQ(script_.loads, 3u);
  }
  EXPECT_EQ(log.count_containing("failed to load whisper backend for live transcript"), 3u);
}

TEST_F(StandaloneTest, AFullFinalsQueueDropsTheUtteranceButKeepsItsAudio) {
  script_.delay = 60'000ms;
  config_.live_transcript.stop_drain_ms = 100;
  std::vector<Step> speech;
  for (std::size_t i = 0; i < finals_capacity + 3; ++i) speech = speech + loud(12) + quiet(10);
  start();
  feed(speech);
  ASSERT_TRUE(eventually([&] {
    const auto status = lt::read_status();
    return status && status->dropped_utterances;
  }));
  const auto status = lt::read_status();
  EXPECT_EQ(status->diagnostic,
            fmt::format("transcription backlog: {} utterance(s) dropped", *status->dropped_utterances));
  stop_and_wait();
  ASSERT_TRUE(run_.result);
  const auto wav = wav_samples(base::data_dir() / "live-transcript.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), speech.size() * chunk);
}

TEST_F(StandaloneTest, TheSessionIsAnnouncedAndSilenceLoadsNoModel) {
  start();
  feed(quiet(30));
  stop_and_wait();
  ASSERT_TRUE(run_.result);
  const auto events = orvane::test_support::read_text(events::events_path());
  EXPECT_NE(events.find("recording.started"), std::string::npos);
  EXPECT_NE(events.find(R"("source":"live")"), std::string::npos);
  // A session that heard no speech never loads the model.
  std::lock_guard lock(script_.mutex);
  EXPECT_EQ(script_.loads, 0u);
}

// ---- The microphone of a private audio server ----------------------------------------------

// The default input changes and then goes away: the session follows it each time and
// goes on until it is stopped.
TEST_F(StandaloneTest, FollowsTheDefaultInputOfARealServer) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer server;
  seams_.open_input = nullptr;
  seams_.watch_default_input = true;
  LogCapture log("orvane_core::live_transcriber");
  start();
  ASSERT_TRUE(eventually([&] { return log.count_containing("live transcript session started") == 1; }));
  EXPECT_EQ(log.count_containing("live transcript audio stream started device=mic"), 1u);

  const auto tone = server.load_module({"module-sine-source", "source_name=tone", "rate=48000", "frequency=440"});
  ASSERT_TRUE(server.pactl({"set-default-source", "tone"}).ok());
  ASSERT_TRUE(eventually(
      [&] { return log.count_containing("live transcript audio stream reconnected old=mic new=tone") == 1; }));

  // The tone is removed under the stream; the session reopens the default input.
  ASSERT_TRUE(server.pactl({"set-default-source", "mic"}).ok());
  ASSERT_TRUE(server.pactl({"unload-module", tone}).ok());
  ASSERT_TRUE(eventually([&] { return log.count_containing("new=mic") >= 1; }));
  EXPECT_FALSE(finished_.load());
  stop_and_wait();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
}

class StandaloneWhisperTest : public StandaloneTest {
 protected:
  static void SetUpTestSuite() {
    model_dir_ = new orvane::test_support::TempDir;
    auto made = orvane::test_support::make_whisper_test_model(*model_dir_ / "ggml-test.bin", {});
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { delete model_dir_; }
  static orvane::test_support::TempDir* model_dir_;
};
orvane::test_support::TempDir* StandaloneWhisperTest::model_dir_ = nullptr;

// Spoken words into the microphone, the product's decoder over a random-weight model:
// the speech becomes one utterance that gets its final pass, and the audio copy keeps it.
TEST_F(StandaloneWhisperTest, SpeechFromTheMicrophoneGetsAFinalPass) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer server;
  const auto models = home_.path() / "models";
  fs::create_directories(models);
  fs::copy_file(*model_dir_ / "ggml-test.bin", models / "ggml-test.bin");
  config_.transcription.model_path = models;
  config_.live_transcript.model = "test";
  config_.live_transcript.promote_on_stop = config::PromoteOnStop::Off;
  seams_.open_input = nullptr;
  LogCapture log("orvane_core::live_transcriber");
  auto [pub, sub] = lp::channel(1, 8, "standalone");
  std::thread session([&, pub = std::move(pub)]() mutable {
    run_.result = run_session(stop_, config_, std::nullopt, std::move(pub), false, {}, StandaloneServices{}, seams_);
  });
  ASSERT_TRUE(eventually([&] { return log.count_containing("live transcript session started") == 1; }));
  const auto speech = server.speech_file("this is the live transcript speaking into the microphone", "speech");
  ASSERT_EQ(server.play(speech, "micsink")->wait(), 0);
  std::optional<lp::SupersedeReason> close;
  ASSERT_TRUE(eventually(
      [&] {
        for (;;) {
          auto event = sub.try_recv();
          if (const auto* closed = std::get_if<lp::Superseded>(&event)) close = closed->reason;
          if (std::holds_alternative<lp::Empty>(event)) return close.has_value();
        }
      },
      60s));
  EXPECT_EQ(close, lp::SupersedeReason::finalizing);
  stop_->store(true);
  session.join();
  ASSERT_TRUE(run_.result) << run_.result.error().text();
  EXPECT_EQ(log.count_containing("loading whisper model"), 1u);
  EXPECT_EQ(log.count_containing("failed to load whisper backend"), 0u);
  const auto wav = wav_samples(base::data_dir() / "live-transcript.wav");
  ASSERT_TRUE(wav);
  EXPECT_GT(wav->size(), 16'000u * 2);
}

}  // namespace
}  // namespace orvane::live_transcriber::standalone
