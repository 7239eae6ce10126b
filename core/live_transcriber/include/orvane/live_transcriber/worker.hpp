// The transcribe thread of a live transcriber: finished utterances (finals) and drafts
// of the speech still going on reach it from the audio loop, which never decodes. Finals
// always go before drafts; only the newest draft request and result are kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/channel.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/live/transcript_writer.hpp"
#include "orvane/transcribe/streaming_whisper.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::live_transcriber {

using Instant = std::chrono::steady_clock::time_point;

// 16 kHz mono throughout: 16 samples a millisecond.
inline constexpr std::uint64_t samples_per_ms = 16;

// A finished utterance waiting for its final pass.
struct UtteranceJob {
  std::vector<float> audio;
  Instant enqueued_at;
  std::uint64_t start_sample = 0;  // samples of the session before its first one

  std::uint64_t start_ms() const { return start_sample / samples_per_ms; }
  std::uint64_t end_ms() const { return (start_sample + audio.size()) / samples_per_ms; }
};

// Queued-but-untranscribed and dropped utterances; the audio loop copies both into
// the writer before every heartbeat.
struct UtteranceCounters {
  std::atomic<std::uint64_t> pending{0};
  std::atomic<std::uint64_t> dropped{0};
};

// One waiting value; a newer one replaces it and is counted.
template <class T>
class DraftSlot {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    if (value_) ++replaced_;
    value_ = std::move(value);
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  std::uint64_t replaced() const {
    std::lock_guard lock(mutex_);
    return replaced_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::uint64_t replaced_ = 0;
};

struct DraftRequest {
  std::vector<float> audio;  // the current speech, at most the draft window
  Instant taken_at;
  std::uint64_t utterance_id = 0;  // the publisher's utterance sequence when it was cut
  std::uint64_t start_ms = 0;      // where `audio` begins in the session
};

struct DraftResult {
  std::string text;
  Instant taken_at;
  std::uint64_t utterance_id = 0;
  std::uint64_t start_ms = 0;
};

// The session's language: forced by the settings, else learned from what the finals
// were detected as, so one short utterance misheard as another language is decoded
// again in the usual one.
class LiveLanguageState {
 public:
  LiveLanguageState(std::string_view language, const std::vector<std::string>& auto_languages);
  static LiveLanguageState from_config(const config::Config& config);

  std::optional<std::string> language_hint() const;
  // The language to decode again in, or none (then the detection is counted).
  std::optional<std::string> redecode_language(const std::optional<std::string>& detected, double duration_secs);
  void record_detection(std::string_view language);

  const std::optional<std::string>& forced() const { return forced_; }

 private:
  std::optional<std::string> forced_;
  std::vector<std::string> allowed_;
  std::map<std::string, std::uint32_t> counts_;
  std::uint32_t total_ = 0;
};

struct StageStat {
  std::uint64_t count = 0;
  std::uint64_t total_us = 0;
  std::uint64_t max_us = 0;
  // Saturating; a clock that went backwards records 0.
  void record(std::chrono::steady_clock::duration elapsed);
  nlohmann::json to_json() const;
};

struct WorkerTiming {
  StageStat whisper_model_load;
  StageStat final_queue_wait;
  StageStat final_inference;
  StageStat draft_inference;
  StageStat writer_lock_wait;
  StageStat writer_write;
  std::uint64_t finals_skipped_at_stop = 0;
  std::uint64_t drafts_taken = 0;
  nlohmann::json to_json() const;
};

// Process-wide, reset when a recording sidecar starts and reported in its end line.
// Failed Whisper passes are counted by the streaming decoder itself.
std::atomic<std::uint64_t>& skipped_utterances();
std::atomic<std::uint64_t>& language_redecodes();
void reset_process_counters();

// What decodes: whisper.cpp in the product, a script in tests. `load` runs on the
// transcribe thread at first need and again after a failure; `transcribe` is one pass
// (nothing: no text, under one second, failed or aborted).
struct LiveDecoder {
  std::function<std::expected<transcribe::WhisperContext, OrvaneError>(const config::Config&)> load;
  std::function<std::optional<transcribe::streaming_whisper::StreamingTranscript>(
      const transcribe::WhisperContext& context, std::span<const float> audio, std::optional<std::string> language,
      std::shared_ptr<std::atomic<bool>> abort, bool is_final)>
      transcribe;
};
// The live model through `load_sidecar_model` and the streaming decoder's one-shot pass.
LiveDecoder whisper_decoder();

// The writer as the sidecar shares it: taken out (reset) when the session finishes.
struct SharedWriter {
  std::mutex mutex;
  std::optional<live::live_transcript::LiveTranscriptWriter> writer;
};

// What the transcribe thread is started with.
struct WorkerInputs {
  const config::Config* config = nullptr;  // the thread's own copy, outliving it
  std::shared_ptr<capture::Channel<UtteranceJob>> finals;
  std::shared_ptr<UtteranceCounters> counters;
  std::shared_ptr<DraftSlot<DraftRequest>> draft_requests;
  std::shared_ptr<DraftSlot<DraftResult>> draft_results;
  // None for a standalone session, which keeps no coverage manifest.
  std::optional<live::live_transcript::CoverageRecorder> coverage;
  std::shared_ptr<SharedWriter> writer;
  std::shared_ptr<std::atomic<bool>> drain_expired;
  LiveDecoder decoder;
};

// The thread body ("live-sidecar-transcribe"): runs until the finals channel has ended
// and is drained. Catches nothing itself; its caller contains exceptions.
WorkerTiming run_transcribe_worker(WorkerInputs inputs);

// What the transcribe thread keeps for itself: the session's language, the model once
// loaded (released with the state), its timings.
struct WorkerState {
  explicit WorkerState(LiveLanguageState language_state) : language(std::move(language_state)) {}
  LiveLanguageState language;
  std::optional<transcribe::WhisperContext> context;
  // The model failed to load and the user was told; cleared when it loads.
  bool unavailable_told = false;
  WorkerTiming timing;
};

// One final on the transcribe thread: a line and a coverage entry, or its span missing.
void transcribe_final_utterance(UtteranceJob job, WorkerInputs& inputs, WorkerState& state);

// The final pass, and a second one when the language policy asks for another language;
// none when a pass gives no text.
std::optional<transcribe::streaming_whisper::StreamingTranscript> decode_final(
    const LiveDecoder& decoder, const transcribe::WhisperContext& context, std::span<const float> audio,
    LiveLanguageState& language, std::shared_ptr<std::atomic<bool>> abort);

// The live model for the sidecar: the live path resolution, then the context.
std::expected<transcribe::WhisperContext, OrvaneError> load_sidecar_model(const config::Config& config);

// One step-log line {ts, level, step, file "", message, extra}; failures ignored.
void log_live_event(std::string_view level, std::string_view step, std::string_view message, nlohmann::json extra);

}  // namespace orvane::live_transcriber
