// The sidecar's transcribe thread with a scripted decoder in place of Whisper: finals
// before drafts, the draft slots, a model that cannot be loaded, the language policy,
// the stop deadline, the lines it writes and the timing record it returns.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live/status.hpp"
#include "orvane/live/transcript_line.hpp"
#include "orvane/live_transcriber/worker.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::live_transcriber {
namespace {

namespace fs = std::filesystem;
namespace lt = live::live_transcript;
using orvane::test_support::LogCapture;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;
using transcribe::streaming_whisper::StreamingTranscript;
using Status = capture::Channel<UtteranceJob>::Status;

std::vector<nlohmann::json> worker_log_lines(std::string_view step) {
  std::vector<nlohmann::json> out;
  std::ifstream in(base::logging::log_path());
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("step", "") == step) out.push_back(std::move(parsed));
  }
  return out;
}

// What the scripted decoder was asked, in order.
struct Call {
  std::size_t samples = 0;
  std::optional<std::string> language;
  bool is_final = false;
  float marker = 0;  // the first sample, naming the job
};

// A decoder whose answers the test writes: `reply` gets the call and gives the result;
// a pass with no language given reports `detect(call)` as the detected language.
struct Script {
  std::mutex mutex;
  std::vector<Call> calls;
  std::uint64_t loads = 0;
  bool load_fails = false;
  std::function<std::optional<std::string>(const Call&)> text = [](const Call& c) {
    return std::optional<std::string>("Utterance number " + std::to_string(static_cast<int>(c.marker)) + ".");
  };
  std::function<std::string(const Call&)> detect = [](const Call&) { return std::string("en"); };

  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }

  LiveDecoder decoder() {
    LiveDecoder d;
    d.load = [this](const config::Config&) -> std::expected<transcribe::WhisperContext, OrvaneError> {
      std::lock_guard lock(mutex);
      ++loads;
      if (load_fails)
        return std::unexpected(OrvaneError(TranscribeError(TranscribeError::ModelLoadError{"scripted failure"})));
      return transcribe::WhisperContext{};
    };
    d.transcribe = [this](const transcribe::WhisperContext&, std::span<const float> audio,
                          std::optional<std::string> language, std::shared_ptr<std::atomic<bool>>,
                          bool is_final) -> std::optional<StreamingTranscript> {
      Call call{audio.size(), language, is_final, audio.empty() ? 0.0f : audio[0]};
      std::optional<std::string> said;
      std::string detected;
      {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        said = text(call);
        detected = language ? *language : detect(call);
      }
      if (!said) return std::nullopt;
      return StreamingTranscript{*said, detected, static_cast<double>(audio.size()) / 16'000.0, is_final};
    };
    return d;
  }
};

std::vector<float> marked_audio(float marker, std::size_t samples) {
  std::vector<float> audio(samples, 0.01f);
  if (!audio.empty()) audio[0] = marker;
  return audio;
}

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    reset_process_counters();
    fs::create_directories(home_.path());
    auto writer = lt::LiveTranscriptWriter::open(false, std::nullopt, true);
    EXPECT_TRUE(writer) << writer.error().text();
    if (writer) writer_->writer.emplace(std::move(*writer));
  }

  WorkerInputs inputs() {
    WorkerInputs in;
    in.config = &config_;
    in.finals = finals_;
    in.counters = counters_;
    in.draft_requests = requests_;
    in.draft_results = results_;
    in.coverage = coverage_;
    in.writer = writer_;
    in.drain_expired = drain_expired_;
    in.decoder = script_.decoder();
    return in;
  }

  // Queues a final of `samples` samples starting at `start_ms`, named by `marker`.
  void queue(float marker, std::uint64_t start_ms, std::size_t samples = 32'000) {
    ASSERT_TRUE(finals_->try_send(
        UtteranceJob{marked_audio(marker, samples), std::chrono::steady_clock::now(), start_ms * samples_per_ms}));
    counters_->pending.fetch_add(1);
  }

  lt::LiveCoverage manifest() {
    coverage_.write_manifest(coverage_.fed_ms(), true);
    auto read = lt::parse_coverage(orvane::test_support::read_text(lt::running_manifest_path()));
    EXPECT_TRUE(read);
    return read ? *read : lt::LiveCoverage{};
  }

  std::vector<lt::TranscriptLine> lines() {
    if (!writer_->writer) return {};
    return lt::parse_transcript_lines(orvane::test_support::read_text(writer_->writer->path()));
  }

  TempDir home_;
  ScopedEnv data_{"ORVANE_DATA_DIR", home_.path().string()};
  config::Config config_;
  Script script_;
  std::shared_ptr<capture::Channel<UtteranceJob>> finals_ = std::make_shared<capture::Channel<UtteranceJob>>(2000);
  std::shared_ptr<UtteranceCounters> counters_ = std::make_shared<UtteranceCounters>();
  std::shared_ptr<DraftSlot<DraftRequest>> requests_ = std::make_shared<DraftSlot<DraftRequest>>();
  std::shared_ptr<DraftSlot<DraftResult>> results_ = std::make_shared<DraftSlot<DraftResult>>();
  lt::CoverageRecorder coverage_;
  std::shared_ptr<SharedWriter> writer_ = std::make_shared<SharedWriter>();
  std::shared_ptr<std::atomic<bool>> drain_expired_ = std::make_shared<std::atomic<bool>>(false);
};

// ---- The loop ------------------------------------------------------------------------------

TEST_F(WorkerTest, WaitingFinalsGoBeforeAWaitingDraft) {
  queue(1, 0);
  queue(2, 2000);
  queue(3, 4000);
  const auto taken_at = std::chrono::steady_clock::now();
  requests_->put(DraftRequest{marked_audio(7, 16'000), taken_at, 4, 6000});
  requests_->put(DraftRequest{marked_audio(8, 24'000), taken_at, 5, 6500});
  EXPECT_EQ(requests_->replaced(), 1u) << "a request replaced before it was taken is counted";
  finals_->sender_done();

  const WorkerTiming timing = run_transcribe_worker(inputs());

  const auto calls = script_.taken();
  ASSERT_EQ(calls.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].marker, static_cast<float>(i + 1));
    EXPECT_TRUE(calls[i].is_final);
  }
  EXPECT_EQ(calls[3].marker, 8.0f) << "only the newest draft request is transcribed";
  EXPECT_FALSE(calls[3].is_final);
  EXPECT_EQ(calls[3].samples, 24'000u);

  auto result = results_->take();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Utterance number 8.");
  EXPECT_EQ(result->utterance_id, 5u);
  EXPECT_EQ(result->start_ms, 6500u);
  EXPECT_EQ(result->taken_at, taken_at);

  EXPECT_EQ(timing.drafts_taken, 1u);
  EXPECT_EQ(timing.draft_inference.count, 1u);
  EXPECT_EQ(timing.final_inference.count, 3u);
  EXPECT_EQ(timing.final_queue_wait.count, 3u);
  EXPECT_EQ(timing.whisper_model_load.count, 1u) << "the model is loaded once and kept";
  EXPECT_EQ(timing.writer_lock_wait.count, 3u);
  EXPECT_EQ(timing.writer_write.count, 3u);
  EXPECT_EQ(script_.loads, 1u);
  EXPECT_EQ(counters_->pending.load(), 0u);
}

TEST_F(WorkerTest, FinalsBecomeLinesAndCoverageInOrder) {
  queue(1, 0);
  queue(2, 2000, 48'000);
  queue(3, 5000);
  finals_->sender_done();
  (void)run_transcribe_worker(inputs());

  const auto written = lines();
  ASSERT_EQ(written.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(written[i].line, i + 1);
    EXPECT_EQ(written[i].text, "Utterance number " + std::to_string(i + 1) + ".");
  }
  EXPECT_EQ(written[1].duration_ms, 3000u);

  const auto coverage = manifest();
  ASSERT_EQ(coverage.utterances.size(), 3u);
  EXPECT_EQ(coverage.utterances[0].start_ms, 0u);
  EXPECT_EQ(coverage.utterances[0].end_ms, 2000u);
  EXPECT_EQ(coverage.utterances[1].start_ms, 2000u);
  EXPECT_EQ(coverage.utterances[1].end_ms, 5000u);
  EXPECT_EQ(coverage.utterances[2].end_ms, 7000u);
  EXPECT_TRUE(coverage.missing.empty());
  EXPECT_EQ(coverage.fed_ms, 7000u);
}

TEST_F(WorkerTest, AFinalWithoutTextLeavesItsSpanMissing) {
  script_.text = [](const Call& c) -> std::optional<std::string> {
    if (c.marker == 2) return std::nullopt;
    if (c.marker == 3) return "[BLANK_AUDIO]";  // decoded, but nothing is left once cleaned
    return "Something was said.";
  };
  queue(1, 0);
  queue(2, 2000);
  queue(3, 4000);
  finals_->sender_done();
  (void)run_transcribe_worker(inputs());

  const auto coverage = manifest();
  ASSERT_EQ(coverage.utterances.size(), 1u);
  ASSERT_EQ(coverage.missing.size(), 1u);
  EXPECT_EQ(coverage.missing[0], (lt::CoverageSpan{2000, 4000}));
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(counters_->pending.load(), 0u);
}

TEST_F(WorkerTest, AWriterTakenOutIsSkipped) {
  writer_->writer.reset();
  queue(1, 0);
  finals_->sender_done();
  const auto timing = run_transcribe_worker(inputs());
  EXPECT_EQ(timing.writer_lock_wait.count, 1u);
  EXPECT_EQ(timing.writer_write.count, 0u);
  EXPECT_EQ(manifest().utterances.size(), 1u);
}

TEST_F(WorkerTest, AnUnloadableModelSkipsEveryFinalAndIsRetriedByEach) {
  script_.load_fails = true;
  LogCapture log("orvane_core::live_transcriber");
  for (int i = 0; i < 1000; ++i) queue(static_cast<float>(i), static_cast<std::uint64_t>(i) * 3000, 1600);
  finals_->sender_done();
  ::testing::internal::CaptureStderr();
  const auto timing = run_transcribe_worker(inputs());
  const std::string screen = ::testing::internal::GetCapturedStderr();

  // The user is told once, on one line, and the status says it cannot run.
  const std::string notice =
      "[pellum] Live transcript off until its model loads: failed to load whisper model: scripted failure (the "
      "recording goes on and is transcribed after it ends)\n";
  EXPECT_EQ(screen, notice);
  const auto status = lt::read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, lt::LiveSessionState::Failed);
  EXPECT_EQ(status->diagnostic, "live transcript cannot run: failed to load whisper model: scripted failure");
  EXPECT_EQ(writer_->writer->failure, status->diagnostic);

  EXPECT_TRUE(script_.taken().empty());
  EXPECT_EQ(script_.loads, 1000u);
  EXPECT_EQ(timing.whisper_model_load.count, 1000u);
  EXPECT_EQ(timing.final_inference.count, 0u);
  EXPECT_EQ(skipped_utterances().load(), 1000u);
  EXPECT_EQ(counters_->pending.load(), 0u);
  EXPECT_EQ(log.count_containing("whisper model unavailable for live sidecar — skipping utterance"), 1000u);

  const auto skips = worker_log_lines("live_sidecar_utterance_skipped");
  std::vector<std::uint64_t> counts;
  for (const auto& line : skips) {
    counts.push_back(line["extra"]["skipped_utterances"]);
    EXPECT_EQ(line["level"], "warn");
    EXPECT_EQ(line["message"], "whisper model unavailable for the live sidecar; utterance skipped");
    EXPECT_EQ(line["extra"]["error"], "failed to load whisper model: scripted failure");
    EXPECT_EQ(line["file"], "");
  }
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 10, 100, 1000}));

  const auto coverage = manifest();
  EXPECT_TRUE(coverage.utterances.empty());
  ASSERT_EQ(coverage.missing.size(), 1000u);
  EXPECT_EQ(coverage.missing[1], (lt::CoverageSpan{3000, 3100}));
  EXPECT_TRUE(lines().empty());

  // A model that loads again is used from the next final on.
  script_.load_fails = false;
  auto more = std::make_shared<capture::Channel<UtteranceJob>>(4);
  finals_ = more;
  queue(5, 0);
  finals_->sender_done();
  (void)run_transcribe_worker(inputs());
  EXPECT_EQ(script_.taken().size(), 1u);
  EXPECT_FALSE(writer_->writer->failure) << "a model that loads clears the failure";
  EXPECT_EQ(skipped_utterances().load(), 1000u);
}

TEST_F(WorkerTest, AnUnloadableModelDropsDrafts) {
  script_.load_fails = true;
  LogCapture log("orvane_core::live_transcriber");
  requests_->put(DraftRequest{marked_audio(1, 16'000), std::chrono::steady_clock::now(), 1, 0});
  finals_->sender_done();
  const auto timing = run_transcribe_worker(inputs());
  EXPECT_EQ(timing.drafts_taken, 1u);
  EXPECT_EQ(timing.whisper_model_load.count, 1u);
  EXPECT_EQ(timing.draft_inference.count, 0u);
  EXPECT_FALSE(results_->take());
  EXPECT_EQ(log.count_containing("whisper model unavailable for current-speech drafts"), 1u);
  EXPECT_EQ(skipped_utterances().load(), 0u) << "drafts are not counted as skipped utterances";
}

TEST_F(WorkerTest, AfterTheDeadlineWaitingFinalsAreSkippedAndDraftsDropped) {
  queue(1, 0);
  queue(2, 2000);
  queue(3, 4000);
  requests_->put(DraftRequest{marked_audio(9, 16'000), std::chrono::steady_clock::now(), 1, 0});
  drain_expired_->store(true);
  finals_->sender_done();
  const auto timing = run_transcribe_worker(inputs());

  EXPECT_TRUE(script_.taken().empty());
  EXPECT_EQ(script_.loads, 0u);
  EXPECT_EQ(timing.finals_skipped_at_stop, 3u);
  EXPECT_EQ(timing.final_queue_wait.count, 0u);
  EXPECT_EQ(timing.drafts_taken, 0u);
  EXPECT_FALSE(requests_->take()) << "the waiting request was dropped";
  EXPECT_EQ(counters_->pending.load(), 0u);
  const auto coverage = manifest();
  EXPECT_EQ(coverage.missing, (std::vector<lt::CoverageSpan>{{0, 2000}, {2000, 4000}, {4000, 6000}}));
  EXPECT_EQ(coverage.fed_ms, 6000u);
  EXPECT_TRUE(lines().empty());
}

TEST_F(WorkerTest, NoCoverageForAStandaloneSession) {
  auto in = inputs();
  in.coverage.reset();
  queue(1, 0);
  finals_->sender_done();
  (void)run_transcribe_worker(std::move(in));
  EXPECT_EQ(lines().size(), 1u);
}

// Fed from another thread while it runs: what the sidecar does. Run under
// ThreadSanitizer, this is the test that shows the hand-overs race-free.
TEST_F(WorkerTest, FedWhileRunning) {
  WorkerTiming timing;
  std::thread worker([&, in = inputs()]() mutable { timing = run_transcribe_worker(std::move(in)); });
  std::uint64_t dropped = 0;
  for (int i = 0; i < 40; ++i) {
    requests_->put(DraftRequest{marked_audio(1000, 16'000), std::chrono::steady_clock::now(),
                                static_cast<std::uint64_t>(i), 0});
    // Raised before the send, as the sidecar does: the worker may finish the final
    // before this thread runs again.
    counters_->pending.fetch_add(1);
    if (!finals_->try_send(UtteranceJob{marked_audio(static_cast<float>(i), 16'000), std::chrono::steady_clock::now(),
                                        static_cast<std::uint64_t>(i) * 16'000})) {
      counters_->pending.fetch_sub(1);
      ++dropped;
    }
    (void)results_->take();
    if (std::unique_lock lock(writer_->mutex, std::try_to_lock); lock && writer_->writer)
      writer_->writer->pending_utterances = counters_->pending.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  finals_->sender_done();
  worker.join();
  EXPECT_EQ(counters_->pending.load(), 0u);
  EXPECT_EQ(timing.final_inference.count + dropped, 40u);
  EXPECT_EQ(lines().size(), timing.final_inference.count);
}

// ---- Language policy -------------------------------------------------------------------------

TEST(LiveLanguageState, FromTheSettings) {
  EXPECT_EQ(LiveLanguageState(" DE ", {}).forced(), "de");
  EXPECT_EQ(LiveLanguageState(" DE ", {}).language_hint(), "de");
  EXPECT_FALSE(LiveLanguageState("Auto", {}).forced());
  EXPECT_FALSE(LiveLanguageState("  ", {}).forced());
  config::Config config;
  EXPECT_FALSE(LiveLanguageState::from_config(config).forced());
  config.transcription.language = "Es";
  EXPECT_EQ(LiveLanguageState::from_config(config).forced(), "es");

  LiveLanguageState forced("en", {});
  EXPECT_FALSE(forced.redecode_language("de", 0.5)) << "a forced language is never decoded again";
  EXPECT_FALSE(LiveLanguageState("", {}).redecode_language(std::nullopt, 0.5));
}

TEST(LiveLanguageState, TheHintNeedsEightDetectionsAndEightyPercent) {
  LiveLanguageState state("", {});
  for (int i = 0; i < 7; ++i) state.record_detection("EN");
  EXPECT_FALSE(state.language_hint());
  state.record_detection("en");
  EXPECT_EQ(state.language_hint(), "en");
  state.record_detection("de");
  state.record_detection("de");
  EXPECT_EQ(state.language_hint(), "en") << "8 of 10 is 80%";
  state.record_detection("de");
  EXPECT_FALSE(state.language_hint()) << "8 of 11 is under 80%";
}

struct RedecodeCase {
  std::string name;
  std::vector<std::string> allowed;
  int earlier_en = 0;
  std::string detected;
  double secs = 0;
  std::optional<std::string> expected;
};

TEST(LiveLanguageState, RedecodeTable) {
  const std::vector<RedecodeCase> cases = {
      {"short foreign utterance after twelve en", {}, 12, "de", 1.2, "en"},
      {"the same with seven earlier", {}, 7, "de", 1.2, std::nullopt},
      {"long enough to keep", {}, 12, "de", 1.8, std::nullopt},
      {"the usual language", {}, 12, "EN", 1.2, std::nullopt},
      {"not allowed, no hint yet", {"en", "es"}, 0, "fr", 5.0, "en"},
      {"not allowed, with a hint", {" ES ", "en"}, 12, "fr", 5.0, "en"},
      {"allowed", {"en", "es"}, 0, "es", 5.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveLanguageState state("", c.allowed);
    for (int i = 0; i < c.earlier_en; ++i) state.record_detection("en");
    EXPECT_EQ(state.redecode_language(c.detected, c.secs), c.expected);
  }

  // A kept detection is counted, a redirected one is not.
  LiveLanguageState seven("", {});
  for (int i = 0; i < 7; ++i) seven.record_detection("en");
  EXPECT_FALSE(seven.redecode_language("de", 1.2));
  EXPECT_EQ(seven.language_hint(), "en") << "7 en and 1 de: the de was counted";
  LiveLanguageState twelve("", {});
  for (int i = 0; i < 12; ++i) twelve.record_detection("en");
  EXPECT_EQ(twelve.redecode_language("de", 1.2), "en");
  EXPECT_EQ(twelve.language_hint(), "en");
}

TEST_F(WorkerTest, AShortFinalMisheardAsAnotherLanguageIsDecodedAgain) {
  // Twelve finals of 2 s detected as "en", then one of 1.2 s detected as "de".
  script_.detect = [](const Call& c) { return std::string(c.marker == 99 ? "de" : "en"); };
  for (int i = 0; i < 12; ++i) queue(static_cast<float>(i + 1), static_cast<std::uint64_t>(i) * 2000);
  queue(99, 24'000, 19'200);
  finals_->sender_done();
  (void)run_transcribe_worker(inputs());

  const auto calls = script_.taken();
  ASSERT_EQ(calls.size(), 14u);
  EXPECT_FALSE(calls[12].language) << "the first pass detects";
  EXPECT_EQ(calls[13].marker, 99.0f);
  EXPECT_EQ(calls[13].language, "en");
  EXPECT_EQ(language_redecodes().load(), 1u);
  EXPECT_EQ(manifest().language, "en");
}

TEST_F(WorkerTest, WithSevenEarlierFinalsTheOtherLanguageStays) {
  script_.detect = [](const Call& c) { return std::string(c.marker == 99 ? "de" : "en"); };
  for (int i = 0; i < 7; ++i) queue(static_cast<float>(i + 1), static_cast<std::uint64_t>(i) * 2000);
  queue(99, 14'000, 19'200);
  finals_->sender_done();
  (void)run_transcribe_worker(inputs());
  EXPECT_EQ(script_.taken().size(), 8u);
  EXPECT_EQ(language_redecodes().load(), 0u);
  EXPECT_EQ(script_.taken().back().marker, 99.0f);
  EXPECT_EQ(manifest().language, "en") << "7 en and the de counted: 7 of 8";
}

TEST_F(WorkerTest, DecodeFinalRedirectsADisallowedLanguage) {
  script_.detect = [](const Call&) { return std::string("fr"); };
  LiveLanguageState state("", {"en", "es"});
  const auto audio = marked_audio(1, 48'000);
  auto decoded = decode_final(script_.decoder(), {}, audio, state, drain_expired_);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->language, "en");
  const auto calls = script_.taken();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].language, "en");
  EXPECT_EQ(language_redecodes().load(), 1u);

  // No text from the second pass: nothing, and nothing counted as detected.
  script_.text = [](const Call& c) -> std::optional<std::string> {
    if (c.language) return std::nullopt;
    return "Bonjour.";
  };
  LiveLanguageState again("", {"en"});
  EXPECT_FALSE(decode_final(script_.decoder(), {}, audio, again, drain_expired_));
  EXPECT_EQ(language_redecodes().load(), 2u);

  // A forced language is passed to the first pass and never redecoded.
  LiveLanguageState forced("es", {"en"});
  script_.text = [](const Call&) { return std::optional<std::string>("Hola."); };
  auto hola = decode_final(script_.decoder(), {}, audio, forced, drain_expired_);
  ASSERT_TRUE(hola);
  EXPECT_EQ(script_.taken().back().language, "es");
  EXPECT_EQ(language_redecodes().load(), 2u);
}

TEST_F(WorkerTest, DraftsUseTheSessionLanguageElseTheConfiguredOne) {
  config_.transcription.language = "auto";
  requests_->put(DraftRequest{marked_audio(1, 16'000), std::chrono::steady_clock::now(), 1, 0});
  finals_->sender_done();
  (void)run_transcribe_worker(inputs());
  ASSERT_EQ(script_.taken().size(), 1u);
  EXPECT_FALSE(script_.taken()[0].language);

  config_.transcription.language = "De";
  finals_ = std::make_shared<capture::Channel<UtteranceJob>>(4);
  requests_->put(DraftRequest{marked_audio(1, 16'000), std::chrono::steady_clock::now(), 1, 0});
  finals_->sender_done();
  (void)run_transcribe_worker(inputs());
  EXPECT_EQ(script_.taken().back().language, "de");
}

// ---- Records and counters ----------------------------------------------------------------------

TEST(WorkerTiming, JsonHasTheEightKeys) {
  WorkerTiming timing;
  timing.final_inference.record(std::chrono::microseconds(1500));
  timing.final_inference.record(std::chrono::microseconds(500));
  timing.final_inference.record(-std::chrono::microseconds(3));
  timing.finals_skipped_at_stop = 2;
  timing.drafts_taken = 7;
  const auto json = timing.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"draft_inference", "drafts_taken", "final_inference", "final_queue_wait",
                                            "finals_skipped_at_stop", "whisper_model_load", "writer_lock_wait",
                                            "writer_write"}));
  EXPECT_EQ(json["final_inference"], (nlohmann::json{{"count", 3}, {"total_us", 2000}, {"max_us", 1500}}));
  EXPECT_EQ(json["whisper_model_load"], (nlohmann::json{{"count", 0}, {"total_us", 0}, {"max_us", 0}}));
  EXPECT_EQ(json["finals_skipped_at_stop"], 2);
  EXPECT_EQ(json["drafts_taken"], 7);
}

TEST(WorkerTiming, StageStatSaturates) {
  StageStat stat;
  stat.total_us = std::numeric_limits<std::uint64_t>::max() - 1;
  stat.count = std::numeric_limits<std::uint64_t>::max();
  stat.record(std::chrono::seconds(1));
  EXPECT_EQ(stat.total_us, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(stat.count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(stat.max_us, 1'000'000u);
}

TEST(WorkerCounters, ResetClearsAllThree) {
  skipped_utterances().store(5);
  language_redecodes().store(6);
  reset_process_counters();
  EXPECT_EQ(skipped_utterances().load(), 0u);
  EXPECT_EQ(language_redecodes().load(), 0u);
  EXPECT_EQ(transcribe::streaming_whisper::failure_count(), 0u);
}

TEST(DraftSlotTest, PutTakeClear) {
  DraftSlot<int> slot;
  EXPECT_FALSE(slot.take());
  slot.put(1);
  slot.put(2);
  EXPECT_EQ(slot.replaced(), 1u);
  EXPECT_EQ(slot.take(), 2);
  EXPECT_FALSE(slot.take());
  slot.put(3);
  slot.clear();
  EXPECT_FALSE(slot.take());
  EXPECT_EQ(slot.replaced(), 1u) << "clearing is not counted";
}

}  // namespace
}  // namespace orvane::live_transcriber
