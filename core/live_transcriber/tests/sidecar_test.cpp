// The recording sidecar: windowing, segmentation, the draft gate and the hand-over as
// pure functions; then whole runs on a channel with a scripted decoder in place of Whisper
// (lines, manifest, backlog, stop deadline, feeder loss, panics, standing down, the
// start and end lines); and one run with whisper.cpp on espeak-ng speech.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_attachment.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/live/status.hpp"
#include "orvane/live_transcriber/sidecar.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "sidecar_seam.hpp"
#include "sidecar_segments.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/storage/pid.hpp"
#include "support_audio.hpp"
#include "whisper_test_model.hpp"

// Named apart: the folder's test files compile as one unit.
namespace orvane::live_transcriber::sidecar_tests {
namespace {

namespace fs = std::filesystem;
namespace lt = live::live_transcript;
namespace lp = live::live_partials;
using namespace std::chrono_literals;
using orvane::test_support::LogCapture;
using orvane::test_support::TempDir;
using transcribe::streaming_whisper::StreamingTranscript;

constexpr const char* target = "orvane_core::live_transcriber";

// Energy speech and silence: a steady level far above the floor, and nothing.
std::vector<float> loud(std::size_t n) { return std::vector<float>(n, 0.1f); }
std::vector<float> quiet(std::size_t n) { return std::vector<float>(n, 0.0f); }

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<nlohmann::json> log_lines(std::string_view step) {
  std::vector<nlohmann::json> out;
  std::ifstream in(base::logging::log_path());
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("step", "") == step) out.push_back(std::move(parsed));
  }
  return out;
}

std::vector<nlohmann::json> transcript_lines() {
  std::vector<nlohmann::json> out;
  std::ifstream in(base::data_dir() / "live-transcript.jsonl");
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::optional<lt::LiveCoverage> running_manifest() {
  if (!fs::exists(lt::running_manifest_path())) return std::nullopt;
  auto read = lt::parse_coverage(test_support::read_text(lt::running_manifest_path()));
  if (!read) return std::nullopt;
  return *read;
}

// ---- Windows ---------------------------------------------------------------------------------

TEST(SidecarWindows, ChunksAreCutIntoWindowsThatNeverSpanThem) {
  struct Case {
    std::size_t chunk;
    std::vector<std::size_t> windows;
  };
  for (const Case& c : {Case{0, {}}, Case{1'000, {1'000}}, Case{1'600, {1'600}}, Case{3'200, {1'600, 1'600}},
                        Case{3'500, {1'600, 1'600, 300}}}) {
    SCOPED_TRACE(c.chunk);
    const std::vector<float> chunk(c.chunk, 0.5f);
    std::vector<std::size_t> sizes;
    for (auto w : chunk_windows(chunk)) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.windows);
  }
  EXPECT_FLOAT_EQ(window_rms(std::vector<float>{0.3f, -0.3f, 0.3f, -0.3f}), 0.3f);
  EXPECT_FLOAT_EQ(window_rms({}), 0.0f);
}

// ---- Segmentation ----------------------------------------------------------------------------

// Feeds whole windows with the given speaking flags; the utterances they finish.
std::vector<Utterance> segment(Segmenter& s, const std::vector<bool>& speaking) {
  std::vector<Utterance> out;
  for (bool speech : speaking)
    if (auto u = s.window(speech ? loud(window_samples) : quiet(window_samples), speech)) out.push_back(std::move(*u));
  return out;
}

std::vector<bool> windows(std::size_t silent, std::size_t speaking, std::size_t silent_after) {
  std::vector<bool> out(silent, false);
  out.insert(out.end(), speaking, true);
  out.insert(out.end(), silent_after, false);
  return out;
}

TEST(SidecarSegmenter, UtterancesBeginWithUpTo400msBeforeTheSpeech) {
  struct Case {
    std::string name;
    std::size_t silent_before;
    std::uint64_t start_sample;
    std::size_t samples;
  };
  const std::vector<Case> cases = {
      {"a second of silence first: 400 ms of it", 10, 16'000 - 6'400, 6'400 + 16'000},
      {"two windows at the very start: all of them, from 0", 2, 0, 3'200 + 16'000},
      {"speech from the first window", 0, 0, 16'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Segmenter s(max_utterance_samples(30));
    const auto done = segment(s, windows(c.silent_before, 10, 1));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].start_sample, c.start_sample);
    EXPECT_EQ(done[0].audio.size(), c.samples);
    EXPECT_EQ(s.speech_samples(), 16'000u);
    EXPECT_EQ(s.samples_seen(), (c.silent_before + 11) * window_samples);
  }

  // The silent window that ended an utterance is the next one's pre-roll.
  Segmenter s(max_utterance_samples(30));
  auto done = segment(s, windows(0, 3, 1));
  auto next = segment(s, windows(0, 2, 1));
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].start_sample, 3u * window_samples);
  EXPECT_EQ(next[0].audio.size(), 3u * window_samples);
  EXPECT_FLOAT_EQ(next[0].audio[0], 0.0f);
  EXPECT_FLOAT_EQ(next[0].audio[window_samples], 0.1f);

  EXPECT_FALSE(s.take_rest());
  segment(s, windows(0, 2, 0));
  const auto rest = s.take_rest();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->audio.size(), 2u * window_samples + window_samples) << "with the silent window before it";
}

TEST(SidecarSegmenter, LongSpeechIsCutAtTheMaximumAndGoesOnWithoutPreRoll) {
  struct Case {
    std::uint64_t secs;
    std::uint64_t samples;
  };
  for (const Case c : {Case{0, 80'000}, Case{3, 80'000}, Case{5, 80'000}, Case{30, 480'000}}) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(max_utterance_samples(c.secs), c.samples);
  }
  EXPECT_EQ(max_utterance_samples(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());

  for (const std::uint64_t secs : {3u, 30u}) {
    SCOPED_TRACE(secs);
    LogCapture log(target);
    const std::uint64_t max = max_utterance_samples(secs);
    Segmenter s(max);
    // One second of silence, then speech for twice the maximum and a bit.
    const std::size_t speech_windows = 2 * max / window_samples + 5;
    const auto done = segment(s, windows(10, speech_windows, 1));
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].audio.size(), max);
    EXPECT_EQ(done[0].start_sample, 16'000u - 6'400u);
    EXPECT_EQ(done[1].start_sample, done[0].start_sample + max) << "no pre-roll after a forced cut";
    EXPECT_EQ(done[1].audio.size(), max);
    EXPECT_FLOAT_EQ(done[1].audio[0], 0.1f);
    EXPECT_EQ(done[2].start_sample, done[1].start_sample + max);
    EXPECT_EQ(done[2].audio.size(), speech_windows * window_samples + 6'400 - 2 * max);
    EXPECT_EQ(log.count_containing("info sidecar: max utterance duration, force-finalizing"), 2u);
  }
}

// ---- Draft gate ------------------------------------------------------------------------------

TEST(SidecarDraftGate, DraftsAtOneThreeAndFiveSecondsHoldTheLastWindow) {
  auto [publisher, subscriber] = lp::channel(7, 8, "recording-sidecar");
  DraftGate gate(2);
  ASSERT_EQ(gate.window(), 32'000u);
  std::uint64_t seen = 0;
  auto step = [&](bool speech) {
    const auto w = speech ? loud(window_samples) : quiet(window_samples);
    DraftStep out = gate.step(w, seen, publisher, window_rms(w));
    seen += window_samples;
    return out;
  };
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<std::monostate>(step(false)));
  EXPECT_FALSE(gate.in_speech());

  std::vector<DraftRequest> requests;
  for (int i = 0; i < 60; ++i) {
    DraftStep s = step(true);
    if (auto* r = std::get_if<DraftRequest>(&s)) requests.push_back(std::move(*r));
  }
  ASSERT_EQ(requests.size(), 3u) << "after 1 s, 3 s and 5 s of the 6 s";
  const std::uint64_t start_ms = 5 * window_samples / 16;
  const std::vector<std::size_t> sizes = {16'000, 32'000, 32'000};
  const std::vector<std::uint64_t> starts = {start_ms, start_ms + 1'000, start_ms + 3'000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].audio.size(), sizes[i]) << i;
    EXPECT_EQ(requests[i].start_ms, starts[i]) << i;
    EXPECT_EQ(requests[i].utterance_id, 1u);
  }
  EXPECT_TRUE(gate.in_speech());

  // The hangover keeps five quiet windows inside the speech; the sixth ends it.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<std::monostate>(step(false))) << i;
  EXPECT_TRUE(std::holds_alternative<SpeechEnded>(step(false)));
  EXPECT_FALSE(gate.in_speech());
  EXPECT_EQ(publisher.utterance_sequence(), 2u);
  const auto event = subscriber.try_recv();
  ASSERT_TRUE(std::holds_alternative<lp::Superseded>(event));
  EXPECT_EQ(std::get<lp::Superseded>(event).reason, lp::SupersedeReason::finalizing);
  EXPECT_EQ(std::get<lp::Superseded>(event).through_utterance_sequence, 1u);

  const GatingTotals& t = gate.totals();
  EXPECT_EQ(t.speaking_windows, 65u);
  EXPECT_EQ(t.silence_windows, 6u);
  EXPECT_EQ(t.samples_fed, 71u * window_samples);
  EXPECT_EQ(t.samples_gated, 6u * window_samples);

  // The next speech starts afresh: its first draft after another second.
  std::size_t next = 0;
  for (int i = 0; i < 10; ++i) next += std::holds_alternative<DraftRequest>(step(true)) ? 1 : 0;
  EXPECT_EQ(next, 1u);
  DraftGate tiny(0);
  EXPECT_EQ(tiny.window(), 16'000u);
}

// ---- Hand-over -------------------------------------------------------------------------------

class SidecarHandOver : public orvane::test_support::DataDirTest {};

TEST_F(SidecarHandOver, AFullQueueDropsTheUtteranceAndRecordsItMissing) {
  fs::create_directories(data_);
  LogCapture log(target);
  capture::Channel<UtteranceJob> queue(3);
  UtteranceCounters counters;
  lt::CoverageRecorder coverage;
  queue_utterance(queue, {}, 0, counters, coverage);
  EXPECT_EQ(queue.size(), 0u) << "an empty utterance is not queued";
  for (std::uint64_t i = 0; i < 4; ++i) queue_utterance(queue, loud(16'000), i * 32'000, counters, coverage);
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(counters.pending.load(), 3u);
  EXPECT_EQ(counters.dropped.load(), 1u);
  EXPECT_EQ(log.count_containing("warning live sidecar transcription backlog full — dropping utterance audio "
                                 "dropped_utterances=1"),
            1u);

  // A receiver that is gone: dropped quietly, not counted as backlog.
  queue.receiver_done();
  queue_utterance(queue, loud(16'000), 160'000, counters, coverage);
  EXPECT_EQ(counters.dropped.load(), 1u);
  EXPECT_EQ(counters.pending.load(), 3u);
  EXPECT_EQ(log.count_containing("backlog full"), 1u);

  coverage.write_manifest(20'000, true);
  const auto manifest = running_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->missing, (std::vector<lt::CoverageSpan>{{6'000, 7'000}, {10'000, 11'000}}));
}

// ---- Whole runs with a scripted decoder ------------------------------------------------------

// What the scripted decoder was asked.
struct Call {
  std::size_t samples = 0;
  bool is_final = false;
};

// A decoder whose answers the test writes. A call for which `hold` is true waits until
// `release()` or until its abort flag is set (then it gives nothing, as an aborted pass).
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  bool released = false;
  std::function<bool(const Call&)> hold = [](const Call&) { return false; };
  std::function<std::optional<std::string>(const Call&)> text = [](const Call& c) {
    return std::optional<std::string>(c.is_final ? "We looked at the budget." : "We looked");
  };

  std::size_t count(bool is_final) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::ranges::count_if(calls, [&](const Call& c) { return c.is_final == is_final; }));
  }
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  LiveDecoder decoder() {
    LiveDecoder d;
    d.load = [](const config::Config&) -> std::expected<transcribe::WhisperContext, OrvaneError> {
      return transcribe::WhisperContext{};
    };
    d.transcribe = [this](const transcribe::WhisperContext&, std::span<const float> audio, std::optional<std::string>,
                          std::shared_ptr<std::atomic<bool>> abort, bool is_final) -> std::optional<StreamingTranscript> {
      const Call call{audio.size(), is_final};
      std::unique_lock lock(mutex);
      calls.push_back(call);
      changed.notify_all();
      if (hold(call)) {
        while (!released && !(abort && abort->load())) changed.wait_for(lock, 5ms);
        if (!released) return std::nullopt;
      }
      auto said = text(call);
      if (!said) return std::nullopt;
      return StreamingTranscript{*said, "en", static_cast<double>(audio.size()) / 16'000.0, is_final};
    };
    return d;
  }
};

class SidecarRun : public orvane::test_support::DataDirTest {
 protected:
  SidecarRun() {
    fs::create_directories(models_.path());
    config_.transcription.model_path = models_.path();  // no Silero model: the energy detector
    config_.live_transcript.stop_drain_ms = 60'000;
  }
  ~SidecarRun() override {
    script_.release();  // a test that failed part-way may have left a pass held
    stopped_->store(true);
    chunks_->sender_done();
    if (thread_.joinable()) thread_.join();
  }

  // Queues `samples` in chunks, waiting while the channel is full.
  void feed(const std::vector<float>& samples, std::size_t chunk = 16'000) {
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      const auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + chunk));
      capture::SampleBatch batch(samples.begin() + static_cast<std::ptrdiff_t>(at), end);
      ASSERT_TRUE(eventually([&] { return chunks_->try_send(batch); })) << "the sidecar stopped taking audio";
    }
  }
  void stop_and_close() {
    stopped_->store(true);
    chunks_->sender_done();
  }

  // On this thread, as capture's "live-sidecar" thread runs it.
  void run(std::optional<lp::LivePartialPublisher> publisher = std::nullopt) {
    run_sidecar_mpsc(chunks_, stopped_, config_, std::move(publisher), script_.decoder());
  }
  void start(std::optional<lp::LivePartialPublisher> publisher = std::nullopt) {
    thread_ = std::thread([this, p = std::move(publisher)]() mutable {
      run(std::move(p));
      done_.store(true);
    });
  }
  void join() {
    ASSERT_TRUE(eventually([&] { return done_.load(); })) << "the sidecar did not end";
    thread_.join();
  }

  nlohmann::json end_line() {
    const auto lines = log_lines("live_sidecar_ended");
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? nlohmann::json() : lines.back();
  }

  TempDir models_;
  config::Config config_;
  Script script_;
  capture::ChannelPtr<capture::SampleBatch> chunks_ = std::make_shared<capture::Channel<capture::SampleBatch>>(200);
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
  std::atomic<bool> done_{false};
  LogCapture log_{target};
};

TEST_F(SidecarRun, SpeechBecomesALineAndTheCoverageOfItsSpan) {
  std::vector<float> audio = quiet(16'000);
  const auto speech = loud(32'000);
  const auto after = quiet(16'000);
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.insert(audio.end(), after.begin(), after.end());
  feed(audio);
  stop_and_close();
  run();

  const auto finals = script_.taken();
  ASSERT_EQ(finals.size(), 1u);
  // 400 ms before, 2 s of speech, and the five windows of the detector's hangover.
  EXPECT_EQ(finals[0].samples, 6'400u + 32'000u + 8'000u);
  const auto lines = transcript_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["text"], "We looked at the budget.");

  const auto manifest = running_manifest();
  ASSERT_TRUE(manifest) << "a clean end writes the manifest";
  EXPECT_TRUE(manifest->complete);
  EXPECT_EQ(manifest->fed_ms, 4'000u);
  ASSERT_EQ(manifest->utterances.size(), 1u);
  EXPECT_EQ(manifest->utterances[0].start_ms, 600u);
  EXPECT_EQ(manifest->utterances[0].end_ms, 3'500u);
  EXPECT_TRUE(manifest->missing.empty());
  EXPECT_FALSE(fs::exists(lt::status_path())) << "the status file goes at a clean end";

  const auto end = end_line();
  EXPECT_EQ(end["level"], "info");
  EXPECT_EQ(end["message"], "live transcript sidecar ended");
  EXPECT_EQ(end["extra"]["lines"], 1);
  EXPECT_EQ(end["extra"]["vad_mode"], "energy");
  EXPECT_EQ(end["extra"]["samples_fed"], 64'000);
  EXPECT_EQ(end["extra"]["samples_gated"], 64'000 - 32'000 - 8'000);
  EXPECT_EQ(end["extra"]["speech_secs"], 2);
  EXPECT_EQ(end["extra"]["live_model"], "unavailable");
  EXPECT_EQ(end["extra"]["worker_timing"]["final_inference"]["count"], 1);
  EXPECT_EQ(end["extra"]["input_progress"]["counters"]["samples_received"], 64'000);
  for (const char* key : {"duration_secs", "speaking_windows", "silence_windows", "dropped_utterances",
                          "skipped_utterances", "whisper_failures", "language_redecodes"})
    EXPECT_TRUE(end["extra"].contains(key)) << key;
  EXPECT_EQ(log_.count_containing("info live sidecar ended (recording mode) lines=1"), 1u);
  EXPECT_EQ(log_.count_containing("draft_jobs_replaced=0 draft_results_replaced=0"), 1u);
  EXPECT_EQ(log_.count_containing("live draft gating summary"), 0u) << "no publisher, no draft gate";
  EXPECT_EQ(log_.count_containing("info live sidecar started (recording mode) current_speech_drafts=false"), 1u);
}

TEST_F(SidecarRun, AFourthUtteranceWaitingBehindThreeIsDropped) {
  // The first final holds the transcribe thread while four more finish.
  script_.hold = [](const Call& c) { return c.is_final; };
  start();
  auto utterance = [] {
    auto a = loud(16'000);
    const auto q = quiet(16'000);
    a.insert(a.end(), q.begin(), q.end());
    return a;
  };
  feed(utterance());
  ASSERT_TRUE(eventually([&] { return script_.count(true) == 1; }));
  for (int i = 0; i < 4; ++i) feed(utterance());

  const std::string diagnostic = "transcription backlog: 1 utterance(s) dropped";
  ASSERT_TRUE(eventually([&] {
    const auto status = lt::read_status();
    return status && status->dropped_utterances == 1u && status->diagnostic == diagnostic;
  })) << "the heartbeat shows the drop";
  const auto status = lt::read_status();
  EXPECT_EQ(status->pending_utterances, 4u) << "one in decoding, three waiting";
  EXPECT_EQ(status->state, lt::LiveSessionState::Healthy);

  script_.release();
  ASSERT_TRUE(eventually([&] { return script_.count(true) == 4; }));
  stop_and_close();
  join();

  const auto end = end_line();
  EXPECT_EQ(end["level"], "warn");
  EXPECT_EQ(end["message"],
            "live transcript sidecar ended; some utterances were dropped because transcription could not keep up");
  EXPECT_EQ(end["extra"]["dropped_utterances"], 1);
  const auto manifest = running_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->missing.size(), 1u) << "the dropped utterance is for the batch pass";
  EXPECT_TRUE(manifest->complete);
}

TEST_F(SidecarRun, StopWithABacklogAndNoDrainTimeSkipsTheWaitingFinals) {
  config_.live_transcript.stop_drain_ms = 0;
  script_.hold = [](const Call& c) { return c.is_final; };
  start();
  std::vector<float> three;
  for (int i = 0; i < 3; ++i) {
    const auto a = loud(16'000);
    const auto q = quiet(16'000);
    three.insert(three.end(), a.begin(), a.end());
    three.insert(three.end(), q.begin(), q.end());
  }
  feed(three);
  ASSERT_TRUE(eventually([&] { return script_.count(true) == 1; }));
  ASSERT_TRUE(eventually([&] { return lt::read_status() && lt::read_status()->pending_utterances == 3u; }));
  stopped_->store(true);  // capture keeps the channel open for now
  join();
  chunks_->sender_done();

  EXPECT_EQ(script_.count(true), 1u) << "the pass in progress is aborted, the rest are not decoded";
  const auto end = end_line();
  EXPECT_EQ(end["extra"]["worker_timing"]["finals_skipped_at_stop"], 2);
  EXPECT_EQ(end["extra"]["lines"], 0);
  const auto manifest = running_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(manifest->complete) << "the deadline cut the transcription short";
  EXPECT_EQ(manifest->missing.size(), 3u);
  EXPECT_FALSE(fs::exists(lt::status_path()));
}

TEST_F(SidecarRun, AFeederGoneBeforeTheStopFailsTheSidecarWithoutAManifest) {
  feed(loud(32'000));
  chunks_->sender_done();
  ::testing::internal::CaptureStderr();
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string message = "I/O error: live transcript audio feeder disconnected while recording was still active";
  EXPECT_NE(err.find("[pellum] Live transcript unavailable: " + message +
                     " — recording continues without real-time transcript\n"),
            std::string::npos)
      << err;
  const auto status = lt::read_status();
  ASSERT_TRUE(status) << "the status file stays, saying why";
  EXPECT_EQ(status->state, lt::LiveSessionState::Failed);
  EXPECT_EQ(status->diagnostic, message);
  EXPECT_FALSE(running_manifest());
  EXPECT_EQ(log_.count_containing("warning live sidecar stopped: " + message), 1u);
  EXPECT_EQ(end_line()["extra"]["lines"], 1) << "the summaries come first";
}

TEST_F(SidecarRun, ADecoderThatThrowsIsContained) {
  script_.text = [](const Call&) -> std::optional<std::string> { throw std::runtime_error("decoder broke"); };
  auto audio = loud(32'000);
  const auto q = quiet(16'000);
  audio.insert(audio.end(), q.begin(), q.end());
  feed(audio);
  stop_and_close();
  ::testing::internal::CaptureStderr();
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("Live transcript unavailable: sidecar panicked: decoder broke"), std::string::npos) << err;
  const auto status = lt::read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, lt::LiveSessionState::Failed);
  EXPECT_EQ(status->diagnostic, "sidecar panicked: decoder broke");
  EXPECT_TRUE(end_line()["extra"]["worker_timing"].is_null());
  EXPECT_FALSE(running_manifest()) << "a final lost with the thread is neither covered nor missing";
}

TEST_F(SidecarRun, AFaultInTheLoopIsContainedWithItsThreadsJoined) {
  // Held in a pass, so the transcribe thread is busy when the loop fails.
  script_.hold = [](const Call& c) { return c.is_final; };
  int windows = 0;
  sidecar_seam::ScopedHook fail([&](std::string_view point) {
    if (point != "sidecar.window" || ++windows != 40) return;
    ASSERT_TRUE(eventually([&] { return script_.count(true) == 1; }));
    throw std::runtime_error("window broke");
  });
  auto audio = loud(16'000);
  const auto q = quiet(48'000);
  audio.insert(audio.end(), q.begin(), q.end());
  feed(audio);
  ::testing::internal::CaptureStderr();
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Live transcript unavailable: sidecar panicked: window broke"), std::string::npos) << err;
  EXPECT_EQ(script_.count(true), 1u);
  const auto status = lt::read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, lt::LiveSessionState::Failed);
  EXPECT_EQ(status->diagnostic, "sidecar panicked: window broke");
  EXPECT_TRUE(log_lines("live_sidecar_ended").empty());
}

TEST_F(SidecarRun, AThreadThatCannotStartIsAnIoError) {
  sidecar_seam::ScopedHook fail([](std::string_view point) {
    if (point == "sidecar.start_transcribe") throw std::system_error(EAGAIN, std::generic_category());
  });
  stop_and_close();
  ::testing::internal::CaptureStderr();
  run();
  (void)::testing::internal::GetCapturedStderr();
  const auto status = lt::read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, lt::LiveSessionState::Failed);
  ASSERT_TRUE(status->diagnostic);
  EXPECT_TRUE(status->diagnostic->starts_with("I/O error: ")) << *status->diagnostic;
  EXPECT_TRUE(log_lines("live_sidecar_started").empty());
}

TEST_F(SidecarRun, AStandaloneSessionMakesTheSidecarStandDown) {
  fs::create_directories(data_);
  ASSERT_TRUE(storage::pid::create_pid_file(data_ / base::data_files::live_transcript_pid));
  put("live-transcript.coverage.json", "left by the standalone session");
  feed(loud(32'000));
  stop_and_close();
  run();
  EXPECT_EQ(log_.count_containing("info standalone live transcript active — skipping recording sidecar"), 1u);
  EXPECT_TRUE(script_.taken().empty());
  EXPECT_FALSE(fs::exists(lt::status_path()));
  EXPECT_FALSE(fs::exists(data_ / "live-transcript.jsonl"));
  EXPECT_EQ(test_support::read_text(lt::running_manifest_path()), "left by the standalone session");
  EXPECT_TRUE(fs::exists(data_ / base::data_files::live_transcript_pid));
  EXPECT_EQ(chunks_->size(), 2u) << "the audio is not taken";
}

TEST_F(SidecarRun, NoLinesDespiteHalfAMinuteOfSpeechIsAWarning) {
  struct Case {
    std::size_t seconds;
    std::string level;
    std::string message;
  };
  const std::vector<Case> cases = {
      {31, "warn", "live transcript sidecar ended with no lines despite detected speech"},
      {29, "info", "live transcript sidecar ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (tmp_ / ("data-" + std::to_string(c.seconds))).string());
    Script silent;
    silent.text = [](const Call&) { return std::nullopt; };
    auto chunks = std::make_shared<capture::Channel<capture::SampleBatch>>(200);
    for (std::size_t i = 0; i < c.seconds; ++i) ASSERT_TRUE(chunks->try_send(loud(16'000)));
    chunks->sender_done();
    run_sidecar_mpsc(chunks, std::make_shared<std::atomic<bool>>(true), config_, std::nullopt, silent.decoder());
    const auto end = end_line();
    EXPECT_EQ(end["level"], c.level);
    EXPECT_EQ(end["message"], c.message);
    EXPECT_EQ(end["extra"]["speech_secs"], c.seconds);
    EXPECT_EQ(end["extra"]["lines"], 0);
    const auto manifest = running_manifest();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->missing.size(), c.seconds > 30 ? 2u : 1u) << "cut at 30 s, and the rest";
  }
}

TEST_F(SidecarRun, AnotherBackendIsNotedAndWhisperUsed) {
  config_.live_transcript.backend = "Apple-Speech";
  const auto note = recording_sidecar_backend_note(config_.effective_live_transcript_backend());
  ASSERT_TRUE(note);
  ::testing::internal::CaptureStderr();
  start();
  ASSERT_TRUE(eventually([&] { return log_lines("live_sidecar_started").size() == 1; }));
  const auto status = lt::read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, lt::LiveSessionState::Healthy);
  EXPECT_EQ(status->diagnostic, note);
  // Capture stops the recording and ends the channel at once, while the loop waits for
  // audio: a stop all the same, not a lost feeder.
  stop_and_close();
  join();
  EXPECT_FALSE(fs::exists(lt::status_path()));
  EXPECT_TRUE(running_manifest());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pellum] " + *note + "\n"), std::string::npos) << err;
  EXPECT_EQ(log_.count_containing("warning recording sidecar live backend downgraded requested_backend=\"Apple-Speech\" "
                                  "resolved_backend=\"whisper\""),
            1u);
  const auto backend = log_lines("live_transcript_backend");
  ASSERT_EQ(backend.size(), 1u);
  EXPECT_EQ(backend[0]["level"], "warn");
  EXPECT_EQ(backend[0]["message"], *note);
  EXPECT_EQ(backend[0]["extra"], (nlohmann::json{{"source", "recording-sidecar"},
                                                 {"requested_backend", "Apple-Speech"},
                                                 {"resolved_backend", "whisper"}}));
  EXPECT_EQ(log_lines("live_sidecar_started")[0]["extra"]["backend"], "whisper");
}

// Drafts come back while the speech goes on; the consumer publishes each new text once
// and none for speech that has ended.
TEST_F(SidecarRun, DraftsArePublishedWhileTheirSpeechLasts) {
  config_.transcription.partial_max_secs = 2;
  auto [publisher, subscriber] = lp::channel(11, 8, "recording-sidecar");
  std::atomic<int> drafts{0};
  std::atomic<int> answered{0};
  script_.hold = [&](const Call& c) { return !c.is_final && drafts.fetch_add(1) == 2; };
  script_.text = [&](const Call& c) -> std::optional<std::string> {
    if (c.is_final) return "The whole sentence.";
    return answered.fetch_add(1) < 2 ? "We looked" : "Late text";
  };
  start(std::move(publisher));
  auto next_event = [&](lp::LivePartialEvent& out) {
    return eventually([&] {
      out = subscriber.try_recv();
      return !std::holds_alternative<lp::Empty>(out);
    });
  };

  feed(quiet(16'000), 1'600);
  feed(loud(17'600), 1'600);  // the first draft is cut after 1 s of speech
  lp::LivePartialEvent event;
  ASSERT_TRUE(next_event(event));
  ASSERT_TRUE(std::holds_alternative<lp::LivePartial>(event));
  const auto& first = std::get<lp::LivePartial>(event);
  EXPECT_EQ(first.text, "We looked");
  EXPECT_EQ(first.offset_ms, 1'000u);
  EXPECT_EQ(first.revision, 1u);
  EXPECT_EQ(first.source, "recording-sidecar");

  feed(loud(32'000), 1'600);  // the second draft, at 3 s, says the same
  ASSERT_TRUE(eventually([&] { return drafts.load() >= 2; }));
  feed(loud(32'000), 1'600);  // the third, at 5 s, is held until the speech has ended
  ASSERT_TRUE(eventually([&] { return drafts.load() >= 3; }));
  feed(quiet(16'000), 1'600);
  ASSERT_TRUE(next_event(event));
  ASSERT_TRUE(std::holds_alternative<lp::Superseded>(event)) << "no second publish of the same text";
  EXPECT_EQ(std::get<lp::Superseded>(event).reason, lp::SupersedeReason::finalizing);
  EXPECT_EQ(std::get<lp::Superseded>(event).last_revision, 1u);
  script_.release();
  ASSERT_TRUE(eventually([&] { return script_.count(true) == 1; }));
  feed(quiet(16'000), 1'600);  // a few more turns, for a late result to be dropped in
  stop_and_close();
  join();
  EXPECT_TRUE(std::holds_alternative<lp::Empty>(subscriber.try_recv())) << "the late result is not published";
  EXPECT_EQ(log_.count_containing("info live sidecar started (recording mode) current_speech_drafts=true"), 1u);
  EXPECT_EQ(log_.count_containing("info live draft gating summary vad_mode=\"energy\""), 1u);
  EXPECT_TRUE(log_lines("live_sidecar_started")[0]["extra"]["current_speech_drafts"].get<bool>());
}

// ---- The start line, with and without the Silero model ---------------------------------------

class SidecarStartLine : public SidecarRun {
 protected:
  static void SetUpTestSuite() {
    silero_ = new TempDir;
    orvane::test_support::silero_model(*silero_ / "ggml-silero-v6.2.0.bin");
  }
  static void TearDownTestSuite() { delete silero_; }
  static TempDir* silero_;
};
TempDir* SidecarStartLine::silero_ = nullptr;

TEST_F(SidecarStartLine, SaysWhichDetectorRuns) {
  const std::string energy = "VAD engine \"{}\" unavailable; using energy VAD, which segments on volume alone";
  const std::string ort =
      "VAD engine \"ort-silero\" unavailable (this build lacks the vad-ort feature or silero-vad-v6.2.0.onnx is "
      "missing from model_path); using whisper-silero";
  struct Case {
    std::string engine;
    bool model;
    std::string resolved;
    std::string level;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"energy", true, "silero", "info", "live transcript sidecar started"},
      {"whisper-silero", true, "silero", "info", "live transcript sidecar started"},
      {" ORT ", true, "silero", "warn", ort},
      {"silero", false, "energy", "warn", fmt::format(fmt::runtime(energy), "silero")},
      {" Ort ", false, "energy", "warn", fmt::format(fmt::runtime(energy), "ort")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("engine '" + c.engine + "'");
    orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (tmp_ / ("data-" + std::to_string(n++))).string());
    config::Config config = config_;
    config.transcription.vad_engine = c.engine;
    config.transcription.model_path = c.model ? silero_->path() : models_.path();
    auto chunks = std::make_shared<capture::Channel<capture::SampleBatch>>(200);
    chunks->sender_done();
    run_sidecar_mpsc(chunks, std::make_shared<std::atomic<bool>>(true), config, std::nullopt, script_.decoder());
    const auto lines = log_lines("live_sidecar_started");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], c.level);
    EXPECT_EQ(lines[0]["message"], c.message);
    EXPECT_EQ(lines[0]["file"], "");
    EXPECT_EQ(lines[0]["extra"], (nlohmann::json{{"vad_requested", c.engine},
                                                 {"vad_resolved", c.resolved},
                                                 {"backend", "whisper"},
                                                 {"current_speech_drafts", false}}));
    EXPECT_EQ(end_line()["extra"]["vad_mode"], c.resolved);
  }
}

// ---- whisper.cpp, through capture -----------------------------------------------------------

// The random-weight model in the models folder, and a sentence spoken three times over
// between a second and a half of silence, as a 16 kHz WAV at `wav`; returns its samples.
// Speech that long outlasts a draft pass on a slow machine, so a draft comes back while
// it is still being spoken.
std::vector<float> whisper_fixture(const TempDir& models, const fs::path& wav) {
  EXPECT_TRUE(orvane::test_support::make_whisper_test_model(models / "ggml-test.bin", {}));
  orvane::test_support::speech_wav(models / "speech.wav", "Thank you all for coming, let us look at the budget.");
  orvane::test_support::silence_wav(models / "before.wav", 1.0);
  orvane::test_support::silence_wav(models / "after.wav", 1.5);
  orvane::test_support::join_wavs(
      {models / "before.wav", models / "speech.wav", models / "speech.wav", models / "speech.wav", models / "after.wav"},
      wav);
  EXPECT_EQ(orvane::test_support::run_tool({"/usr/bin/sox", wav.string(), "-e", "floating-point", "-b", "32", "-t", "raw",
                                       (models / "all.f32").string()}),
            "");
  const std::string raw = test_support::read_text(models / "all.f32");
  std::vector<float> audio(raw.size() / sizeof(float));
  std::memcpy(audio.data(), raw.data(), audio.size() * sizeof(float));
  return audio;
}

TEST_F(SidecarRun, WhisperTranscribesWhatCapturesSidecarThreadIsFed) {
  const std::vector<float> audio = whisper_fixture(models_, models_ / "all.wav");
  ASSERT_FALSE(audio.empty());
  config_.live_transcript.model = "test";
  config_.transcription.language = "en";
  whisper_guard::params::ScopedThreadCount threads(1);

  install_recording_sidecar();
  copilot::RelayAttachment attachment(42, 8, "recording-sidecar");
  auto sidecar = capture::start_live_sidecar(config_, stopped_, attachment);
  ASSERT_TRUE(sidecar);
  // As fast as a microphone, so drafts are asked for while the speech lasts. The
  // trailing silence waits for the first draft to reach the relay: a loaded machine can
  // take longer over one draft than the speaker takes over the sentences, and the
  // silence would end the utterance before it came back.
  const std::size_t speech_end = audio.size() - 24'000;
  std::vector<copilot::RelayPartial> partials;
  auto began = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < audio.size(); at += window_samples) {
    if (at >= speech_end && partials.empty()) {
      ASSERT_TRUE(eventually([&] {
        if (auto p = attachment.try_recv()) partials.push_back(std::move(*p));
        return !partials.empty();
      })) << "no draft reached the relay's attachment while the speech lasted";
      began = std::chrono::steady_clock::now() - (at / window_samples) * 100ms;
    }
    const auto end = audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + window_samples));
    capture::SampleBatch batch(audio.begin() + static_cast<std::ptrdiff_t>(at), end);
    ASSERT_TRUE(eventually([&] { return sidecar->sender->try_send(batch); }));
    std::this_thread::sleep_until(began + (at / window_samples + 1) * 100ms);
  }
  stopped_->store(true);
  sidecar->sender->sender_done();
  sidecar->thread.join();

  const auto end = end_line();
  EXPECT_EQ(end["extra"]["live_model"], "ggml-test.bin");
  EXPECT_EQ(end["extra"]["skipped_utterances"], 0) << "the model loaded";
  EXPECT_GE(end["extra"]["worker_timing"]["final_inference"]["count"].get<int>(), 1);
  EXPECT_GE(end["extra"]["lines"].get<std::size_t>(), 1u);
  EXPECT_EQ(transcript_lines().size(), end["extra"]["lines"].get<std::size_t>());
  EXPECT_TRUE(log_lines("live_sidecar_started")[0]["extra"]["current_speech_drafts"].get<bool>());
  const auto manifest = running_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->complete);
  EXPECT_EQ(manifest->fed_ms, audio.size() / 16);
  EXPECT_FALSE(manifest->utterances.empty());
  EXPECT_FALSE(fs::exists(lt::status_path()));

  while (auto p = attachment.try_recv()) partials.push_back(std::move(*p));
  ASSERT_FALSE(partials.empty()) << "drafts reach the relay's attachment; " << end["extra"]["worker_timing"].dump();
  for (const auto& p : partials) {
    EXPECT_EQ(p.source, "recording-sidecar");
    EXPECT_EQ(p.session_epoch, 42u);
    EXPECT_FALSE(p.text.empty());
  }
}

// A recording on the private sound server, the speech played into its microphone.
TEST_F(SidecarRun, ARecordingOnTheSoundServerKeepsItsLiveTranscriptAndCoverage) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer server;
  const fs::path wav = models_ / "all.wav";
  ASSERT_FALSE(whisper_fixture(models_, wav).empty());
  config_.live_transcript.model = "test";
  config_.transcription.language = "en";
  config_.call_detection.apps = {};
  whisper_guard::params::ScopedThreadCount threads(1);
  install_recording_sidecar();
  base::util::ScopedSwap<capture::CaptureOwnershipClaim> no_relay(capture::capture_ownership_claim(), nullptr);
  base::util::ScopedSwap<capture::NoticeSender> no_notices(
      capture::notice_sender(),
      [](const std::string&, const std::string&) { return std::expected<void, platform::PlatformError>(); });

  const fs::path memo = tmp_ / "memo.wav";
  std::optional<std::expected<capture::CaptureReport, CaptureError>> recorded;
  std::thread recording([&] { recorded = capture::record_to_wav_with_lifecycle(memo, stopped_, config_, std::nullopt); });
  ASSERT_TRUE(eventually([&] { return log_lines("live_sidecar_started").size() == 1; }));
  EXPECT_EQ(orvane::test_support::run_program({"/usr/bin/paplay", "--device=micsink", wav.string()}).status, 0);
  const bool transcribed = eventually([&] { return !transcript_lines().empty(); });
  stopped_->store(true);
  recording.join();

  ASSERT_TRUE(recorded && *recorded) << (recorded ? recorded->error().text() : "no result");
  EXPECT_TRUE(transcribed) << "a line while the recording ran";
  EXPECT_EQ(transcript_lines().size(), end_line()["extra"]["lines"].get<std::size_t>());
  const auto kept = lt::read_coverage_for(memo);
  ASSERT_TRUE(kept) << "capture keeps the manifest beside the recording";
  EXPECT_TRUE(kept->complete);
  EXPECT_FALSE(kept->utterances.empty());
  EXPECT_FALSE(fs::exists(lt::running_manifest_path()));
  EXPECT_FALSE(fs::exists(lt::status_path()));
}

}  // namespace
}  // namespace orvane::live_transcriber::sidecar_tests
