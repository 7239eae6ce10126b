// The recording sidecar's audio loop without its threads: the draft gate that cuts
// drafts of the speech still going on, the segmenter that turns classified windows
// into utterances, and the hand-over of a finished utterance that never waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "orvane/capture/channel.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live_transcriber/sidecar_vad.hpp"
#include "orvane/live_transcriber/worker.hpp"

namespace orvane::live_transcriber {

inline constexpr std::size_t window_samples = 1'600;    // 100 ms
inline constexpr std::size_t pre_roll_samples = 6'400;  // 400 ms before speech begins
inline constexpr std::uint64_t samples_per_second = 16'000;

std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul_u64(std::uint64_t a, std::uint64_t b);

// Root mean square of a window; 0 for an empty one.
float window_rms(std::span<const float> window);

// The windows a chunk is cut into: whole 100 ms windows, the last one shorter. Windows
// never span chunks.
std::vector<std::span<const float>> chunk_windows(std::span<const float> chunk);

// What one gate step gives: nothing, a draft to transcribe, or the end of the speech.
struct SpeechEnded {};
using DraftStep = std::variant<std::monostate, DraftRequest, SpeechEnded>;

// Windows seen by a detector, for the summaries.
struct GatingTotals {
  std::uint64_t samples_fed = 0;
  std::uint64_t samples_gated = 0;
  std::uint64_t speaking_windows = 0;
  std::uint64_t silence_windows = 0;
};

// Cuts drafts after 1 s, 3 s, 5 s ... of continuous speech, each holding at most the
// last `window` samples. Its own energy detector, so drafts follow the voice even when
// the sidecar segments with Silero.
class DraftGate {
 public:
  explicit DraftGate(std::uint32_t partial_max_secs);

  // `samples_seen`: the session's samples before this window.
  DraftStep step(std::span<const float> window, std::uint64_t samples_seen,
                 live::live_partials::LivePartialPublisher& publisher, float rms);
  // Forgets the speech without a notice; the caller closes the utterance itself.
  void reset();

  bool in_speech() const { return in_speech_; }
  const GatingTotals& totals() const { return totals_; }
  std::size_t window() const { return window_; }

 private:
  EnergyVad energy_;
  std::vector<float> speech_;
  bool in_speech_ = false;
  std::uint64_t since_start_ = 0;
  std::uint64_t start_sample_ = 0;  // where `speech_` begins in the session
  std::uint64_t next_draft_at_ = samples_per_second;
  std::size_t window_;
  GatingTotals totals_;
};

// A finished utterance and where it begins in the session.
struct Utterance {
  std::vector<float> audio;
  std::uint64_t start_sample = 0;
};

// Utterances begin at the first speaking window with up to 400 ms of the audio before
// it, and end at the first silent one (the detector's hangover decides how long a
// pause may be) or at the maximum length.
class Segmenter {
 public:
  explicit Segmenter(std::uint64_t max_utterance_samples);

  // One classified window; the utterance it finished, if any.
  std::optional<Utterance> window(std::span<const float> samples, bool speaking);
  // What is left in the utterance buffer when the loop ends.
  std::optional<Utterance> take_rest();

  std::uint64_t samples_seen() const { return samples_seen_; }
  std::uint64_t speech_samples() const { return speech_samples_; }

 private:
  Utterance take();

  std::uint64_t max_samples_;
  std::vector<float> pre_roll_;
  Utterance current_;
  bool in_utterance_ = false;
  std::uint64_t samples_seen_ = 0;
  std::uint64_t speech_samples_ = 0;
};

// max(`max_utterance_secs`, 5) seconds of samples, saturating.
std::uint64_t max_utterance_samples(std::uint64_t max_utterance_secs);

// Offers the utterance to the transcribe thread without waiting. With the queue full
// (or its receiver gone) the audio is dropped and its span recorded as missing, so the
// batch pass transcribes it later.
void queue_utterance(capture::Channel<UtteranceJob>& queue, std::vector<float> audio, std::uint64_t utterance_start,
                     UtteranceCounters& counters, live::live_transcript::CoverageRecorder& coverage);

}  // namespace orvane::live_transcriber
