// The input stream and its resampler: a device's own format (any rate and channel
// count, 16-bit or float) becomes mono 16 kHz floats, pushed into the capture queue
// (the recorder's stream) or cut into 100 ms chunks (the streaming consumers).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/capture/capture_queue.hpp"
#include "orvane/capture/channel.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/platform/sample_clock.hpp"

namespace orvane::platform::audio {
class InputStream;
enum class StreamErrorKind;
}  // namespace orvane::platform::audio

namespace orvane::capture {

// One piece of captured 16 kHz mono audio.
struct AudioChunk {
  std::vector<float> samples;
  std::chrono::steady_clock::time_point captured_at{};  // when it was complete
  // When its first sample was captured, by its stream's clock: the time line two
  // streams' chunks are laid on together. The epoch when its producer keeps no clock.
  std::chrono::steady_clock::time_point began_at{};
  std::uint64_t sequence = 0;
  float rms = 0;
  std::optional<note::markdown::CaptureSource> source;  // unset for the microphone
};

// An input device: a source of the audio server, by index and unique name.
struct InputDevice {
  std::uint32_t handle = 0;
  std::string name;
};

}  // namespace orvane::capture

namespace orvane::capture::resample {

inline constexpr std::uint32_t output_rate = 16'000;
inline constexpr std::size_t phases = 257;
inline constexpr std::size_t taps_per_phase = 95;
inline constexpr std::size_t chunk_samples = 1'600;
inline constexpr std::size_t block_samples = 1'024;

// A windowed-sinc polyphase resampler to 16 kHz; a pass-through at 16 kHz.
class Resampler {
 public:
  static Resampler make(std::uint32_t input_rate);

  // Feeds one input value; every output value goes to `emit`.
  template <class Emit>
  void push(float x, Emit&& emit) {
    if (taps_.empty()) {
      emit(x);
      return;
    }
    // Each value is stored twice, so the newest 95 always lie contiguous.
    history_[write_index_] = x;
    history_[write_index_ + taps_per_phase] = x;
    write_index_ = (write_index_ + 1) % taps_per_phase;
    while (ratio_ * static_cast<double>(output_count_) <= static_cast<double>(input_count_)) {
      emit(output_at(static_cast<double>(input_count_) - ratio_ * static_cast<double>(output_count_)));
      ++output_count_;
    }
    ++input_count_;
  }

  const std::vector<float>& taps() const { return taps_; }
  double input_rate() const { return ratio_ * output_rate; }

 private:
  float output_at(double d) const;
  std::vector<float> taps_;
  double ratio_ = 1.0;
  std::array<float, 2 * taps_per_phase> history_{};
  std::size_t write_index_ = 0;
  std::uint64_t input_count_ = 0;
  std::uint64_t output_count_ = 0;
};

// Process-wide levels, 0..100: the capture stream's and the chunk stream's.
std::atomic<std::uint32_t>& current_input_level();
std::atomic<std::uint32_t>& streaming_level();

using OverloadCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The state a capture stream's data callback owns.
struct CaptureCallbackState {
  Resampler resampler;
  platform::audio::SampleClock clock;
  std::shared_ptr<capture::CaptureQueue> queue;
  std::shared_ptr<std::atomic<bool>> stop;
  double level_sum = 0;
  std::uint32_t level_count = 0;
  std::uint16_t channels = 1;
  std::array<float, block_samples> block{};
  std::size_t fill = 0;
};

// The state a chunk stream's data callback owns.
struct ChunkCallbackState {
  Resampler resampler;
  std::vector<float> pending;
  std::uint64_t next_sequence = 0;
  platform::audio::SampleClock clock;
  capture::ChannelPtr<capture::AudioChunk> sender;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint16_t channels = 1;
  std::array<float, block_samples> block{};
  std::size_t fill = 0;
};

// Data callbacks, one per accepted sample format; interleaved frames of `channels`.
void push_capture_frames(CaptureCallbackState& state, std::span<const std::int16_t> samples);
void push_capture_frames(CaptureCallbackState& state, std::span<const float> samples);
void push_stream_frames(ChunkCallbackState& state, std::span<const std::int16_t> samples);
void push_stream_frames(ChunkCallbackState& state, std::span<const float> samples);

// Error callback: an overrun is counted; anything else is logged and sets the flag.
void on_stream_error(platform::audio::StreamErrorKind kind, const std::string& text, std::atomic<std::uint64_t>& overloads,
                     std::atomic<bool>& stream_error);

// Takes the count and, when it was not 0, warns and logs it once. The count taken, so a
// recorder can keep the total of a recording.
std::uint64_t report_input_overloads(std::atomic<std::uint64_t>& overloads);

// A started stream; it stops when this is dropped.
struct StartedStream {
  std::unique_ptr<platform::audio::InputStream> stream;
  OverloadCounter overloads;
  StartedStream();
  StartedStream(StartedStream&&) noexcept;
  StartedStream& operator=(StartedStream&&) noexcept;
  ~StartedStream();
};

std::expected<StartedStream, CaptureError> build_input_stream(const capture::InputDevice& device,
                                                              std::shared_ptr<capture::CaptureQueue> queue,
                                                              std::shared_ptr<std::atomic<bool>> stop,
                                                              std::shared_ptr<std::atomic<bool>> stream_error);

std::expected<StartedStream, CaptureError> build_chunk_stream(const capture::InputDevice& device,
                                                              std::shared_ptr<std::atomic<bool>> stop,
                                                              std::shared_ptr<std::atomic<bool>> stream_error,
                                                              capture::ChannelPtr<capture::AudioChunk> sender);

}  // namespace orvane::capture::resample
