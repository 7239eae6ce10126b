// The standalone session's inner parts, which its tests drive directly: the speech
// detector, the input the audio loop reads, and the session with the seams a test
// replaces (the input, the writer's clock and writes, the default-input watch).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/capture/channel.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/live/transcript_writer.hpp"
#include "orvane/live_transcriber/standalone.hpp"

namespace orvane::live_transcriber::standalone {

inline constexpr std::uint64_t min_final_samples = 16'000;      // a final pass needs 1 s
inline constexpr std::uint64_t draft_every_samples = 32'000;    // a draft per 2 s of new speech
inline constexpr std::size_t shadow_limit_samples = 1'920'000;  // 120 s
// Finished utterances waiting for their final pass; a fuller queue drops the newest.
inline constexpr std::size_t finals_capacity = 8;

// The adaptive energy detector: a chunk is speech when its level is well above the
// noise floor; 5 hangover chunks keep an utterance open across short pauses.
class SpeechDetector {
 public:
  static constexpr float floor_start = 0.001f;
  static constexpr std::uint32_t hangover_chunks = 5;

  // Whether the chunk is speech; moves the floor only once the hangover has run out.
  bool classify(float level);

  float noise_floor() const { return floor_; }
  // Set while an utterance is open; the loop clears it at the utterance's end.
  bool in_utterance = false;

 private:
  float floor_ = floor_start;
  std::uint32_t hangover_ = 0;
};

// max(`max_utterance_secs`, 5) seconds of samples, saturating.
std::uint64_t longest_utterance_samples(std::uint64_t max_utterance_secs);

// What the loop reads: the stream's chunk queue, its device, its error flag and its
// overload counter; `keep` owns the stream, which stops when it is dropped.
struct InputStream {
  capture::ChannelPtr<capture::AudioChunk> receiver;
  std::string device_name;
  std::shared_ptr<std::atomic<bool>> error;
  capture::resample::OverloadCounter overloads;
  std::shared_ptr<void> keep;
};

struct SessionSeams {
  // The microphone through `AudioStream::start` when unset, or, after `had` (empty at the
  // start), `AudioStream::reopen`. At the start, a stream without a receiver: no
  // microphone is there, and `device_name` is the default input that is not one.
  std::function<std::expected<InputStream, CaptureError>(const std::optional<std::string>& device,
                                                         const std::string& had)>
      open_input;
  live::live_transcript::LiveWriterSeams writer;
  // False: the monitor is pinned, so only the stream's own errors reconnect.
  bool watch_default_input = true;
};

std::expected<live::live_transcript::LiveTranscriptSummary, OrvaneError> run_session(
    std::shared_ptr<std::atomic<bool>> stop, const config::Config& config,
    std::optional<std::string> desktop_session_id, std::optional<live::live_partials::LivePartialPublisher> publisher,
    bool caller_queues_processing, std::function<void()> on_capture_released, StandaloneServices services,
    SessionSeams seams);

}  // namespace orvane::live_transcriber::standalone
