#include "sidecar_segments.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "orvane/whisper_guard/diag.hpp"

namespace orvane::live_transcriber {

namespace diag = whisper_guard::diag;

namespace {

constexpr std::string_view segments_target = "orvane_core::live_transcriber";
constexpr std::uint64_t draft_step_samples = 32'000;  // a draft every 2 s after the first

void keep_last(std::vector<float>& buffer, std::size_t keep) {
  if (buffer.size() > keep) buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul_u64(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

float window_rms(std::span<const float> window) {
  if (window.empty()) return 0.0f;
  double sum = 0.0;
  for (const float s : window) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(window.size())));
}

std::vector<std::span<const float>> chunk_windows(std::span<const float> chunk) {
  std::vector<std::span<const float>> windows;
  windows.reserve(chunk.size() / window_samples + 1);
  for (std::size_t at = 0; at < chunk.size(); at += window_samples)
    windows.push_back(chunk.subspan(at, std::min(window_samples, chunk.size() - at)));
  return windows;
}

// ---- Draft gate ----------------------------------------------------------------------------

DraftGate::DraftGate(std::uint32_t partial_max_secs)
    : window_(static_cast<std::size_t>(std::max<std::uint32_t>(partial_max_secs, 1)) * samples_per_second) {}

DraftStep DraftGate::step(std::span<const float> window, std::uint64_t samples_seen,
                          live::live_partials::LivePartialPublisher& publisher, float rms) {
  const VadDecision decision = energy_.step(rms);
  totals_.samples_fed = saturating_add_u64(totals_.samples_fed, window.size());
  if (!decision.speaking) {
    totals_.samples_gated = saturating_add_u64(totals_.samples_gated, window.size());
    totals_.silence_windows = saturating_add_u64(totals_.silence_windows, 1);
    if (!in_speech_) return std::monostate{};
    reset();
    // The publisher closes the utterance and moves on, so a late draft of it is stale.
    publisher.supersede_current(live::live_partials::SupersedeReason::finalizing);
    return SpeechEnded{};
  }
  totals_.speaking_windows = saturating_add_u64(totals_.speaking_windows, 1);
  if (!in_speech_) {
    speech_.clear();
    since_start_ = 0;
    start_sample_ = samples_seen;
    next_draft_at_ = samples_per_second;
    publisher.mark_speech_started(std::chrono::steady_clock::now());
    in_speech_ = true;
  }
  speech_.insert(speech_.end(), window.begin(), window.end());
  since_start_ = saturating_add_u64(since_start_, window.size());
  if (since_start_ < next_draft_at_) return std::monostate{};
  if (speech_.size() > window_) {
    const std::size_t dropped = speech_.size() - window_;
    keep_last(speech_, window_);
    start_sample_ = saturating_add_u64(start_sample_, dropped);
  }
  next_draft_at_ = saturating_add_u64(next_draft_at_, draft_step_samples);
  return DraftRequest{.audio = speech_,
                      .taken_at = std::chrono::steady_clock::now(),
                      .utterance_id = publisher.utterance_sequence(),
                      .start_ms = start_sample_ / samples_per_ms};
}

void DraftGate::reset() {
  in_speech_ = false;
  speech_.clear();
  since_start_ = 0;
  next_draft_at_ = samples_per_second;
}

// ---- Segmenter -----------------------------------------------------------------------------

std::uint64_t max_utterance_samples(std::uint64_t max_utterance_secs) {
  return saturating_mul_u64(std::max<std::uint64_t>(max_utterance_secs, 5), samples_per_second);
}

Segmenter::Segmenter(std::uint64_t max_utterance_samples) : max_samples_(max_utterance_samples) {
  pre_roll_.reserve(pre_roll_samples + window_samples);
}

Utterance Segmenter::take() {
  Utterance out = std::move(current_);
  current_ = Utterance{};
  return out;
}

std::optional<Utterance> Segmenter::window(std::span<const float> samples, bool speaking) {
  std::optional<Utterance> finished;
  if (speaking) {
    if (current_.audio.empty()) {
      // The pre-roll holds only samples already seen, so the start cannot go below 0.
      current_.start_sample = samples_seen_ - std::min<std::uint64_t>(pre_roll_.size(), samples_seen_);
      current_.audio = std::move(pre_roll_);
      pre_roll_ = {};
      pre_roll_.reserve(pre_roll_samples + window_samples);
    }
    current_.audio.insert(current_.audio.end(), samples.begin(), samples.end());
    speech_samples_ = saturating_add_u64(speech_samples_, samples.size());
    if (current_.audio.size() >= max_samples_) {
      diag::emit(diag::Level::Info, segments_target, "sidecar: max utterance duration, force-finalizing");
      finished = take();
      in_utterance_ = false;  // the next speaking window starts afresh, without pre-roll
    } else {
      in_utterance_ = true;
    }
  } else {
    pre_roll_.insert(pre_roll_.end(), samples.begin(), samples.end());
    keep_last(pre_roll_, pre_roll_samples);
    if (in_utterance_ && !current_.audio.empty()) finished = take();
    in_utterance_ = false;
  }
  samples_seen_ = saturating_add_u64(samples_seen_, samples.size());
  return finished;
}

std::optional<Utterance> Segmenter::take_rest() {
  in_utterance_ = false;
  if (current_.audio.empty()) return std::nullopt;
  return take();
}

// ---- Hand-over -----------------------------------------------------------------------------

void queue_utterance(capture::Channel<UtteranceJob>& queue, std::vector<float> audio, std::uint64_t utterance_start,
                     UtteranceCounters& counters, live::live_transcript::CoverageRecorder& coverage) {
  if (audio.empty()) return;
  UtteranceJob job{.audio = std::move(audio), .enqueued_at = std::chrono::steady_clock::now(),
                   .start_sample = utterance_start};
  const std::uint64_t start_ms = job.start_ms();
  const std::uint64_t end_ms = job.end_ms();
  // Counted before the send: the transcribe thread may finish the job and lower the
  // count before try_send even returns.
  counters.pending.fetch_add(1);
  if (queue.try_send(std::move(job))) return;
  counters.pending.fetch_sub(1);
  coverage.record_missing(start_ms, end_ms);
  if (queue.receiver_gone()) return;
  const std::uint64_t dropped = counters.dropped.fetch_add(1) + 1;
  diag::emit(diag::Level::Warn, segments_target, "live sidecar transcription backlog full — dropping utterance audio",
             {{"dropped_utterances", std::to_string(dropped)}});
}

}  // namespace orvane::live_transcriber
