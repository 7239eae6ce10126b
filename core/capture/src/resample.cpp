// The polyphase resampler and the two data callbacks: downmix, resample, then the
// capture sink (level meter and queue) or the chunk sink (100 ms chunks). Nothing here
// allocates or locks on the capture path.
#include "orvane/capture/resample.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::capture::resample {
namespace {

constexpr double two_pi = 6.283185307179586;
constexpr std::size_t centre_tap = 47;

template <class T>
float to_float(T v) {
  if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
  } else {
    return v;
  }
}

// Walks interleaved frames, downmixes each to mono and resamples it into the block;
// a full block, and the rest at the end, go to `flush`.
template <class T, class State, class Flush>
void push_frames(State& state, std::span<const T> samples, Flush&& flush) {
  if (state.stop->load(std::memory_order_relaxed)) return;
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  [[maybe_unused]] const auto captured = state.clock.heard(static_cast<double>(samples.size() / channels) / state.resampler.input_rate());
  // The recording's file: this audio lies where it was captured, the time before it
  // that nothing delivered silence.
  if constexpr (std::is_same_v<State, CaptureCallbackState>) {
    if (!state.queue->closed.load(std::memory_order_relaxed) && !state.queue->place_at(captured))
      state.queue->overflowed.store(true);
  }
  for (std::size_t frame = 0; frame + channels <= samples.size(); frame += channels) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += to_float(samples[frame + c]);
    float mono = sum / static_cast<float>(channels);
    if (!std::isfinite(mono)) mono = 0;
    state.resampler.push(mono, [&](float y) {
      state.block[state.fill++] = y;
      if (state.fill == block_samples) {
        flush(state, std::span<const float>(state.block.data(), state.fill));
        state.fill = 0;
      }
    });
  }
  if (state.fill > 0) {
    flush(state, std::span<const float>(state.block.data(), state.fill));
    state.fill = 0;
  }
}

std::uint32_t level_of(double rms) { return static_cast<std::uint32_t>(std::min(rms * 2000.0, 100.0)); }

void capture_sink(CaptureCallbackState& state, std::span<const float> block) {
  for (float y : block) {
    ++state.level_count;
    state.level_sum += static_cast<double>(y) * static_cast<double>(y);
    if (state.level_count == chunk_samples) {
      current_input_level().store(level_of(std::sqrt(state.level_sum / state.level_count)));
      state.level_count = 0;
      state.level_sum = 0;
    }
  }
  auto& queue = *state.queue;
  if (queue.closed.load(std::memory_order_relaxed) || queue.overflowed.load(std::memory_order_relaxed)) return;
  // A burst the writer cannot take at once (what a stopped recorder's server held for
  // it) loses what does not fit, as silence in its place, and the recording goes on.
  if (const auto lost = queue.push_or_lose(block); lost != 0) queue.lost.fetch_add(lost, std::memory_order_relaxed);
}

void chunk_sink(ChunkCallbackState& state, std::span<const float> block) {
  state.pending.insert(state.pending.end(), block.begin(), block.end());
  std::size_t taken = 0;
  while (state.pending.size() - taken >= chunk_samples) {
    capture::AudioChunk chunk;
    chunk.samples.assign(state.pending.begin() + static_cast<std::ptrdiff_t>(taken),
                         state.pending.begin() + static_cast<std::ptrdiff_t>(taken + chunk_samples));
    taken += chunk_samples;
    double sum = 0;
    for (float y : chunk.samples) sum += static_cast<double>(y) * static_cast<double>(y);
    chunk.rms = static_cast<float>(std::sqrt(sum / chunk_samples));
    streaming_level().store(level_of(chunk.rms));
    chunk.captured_at = std::chrono::steady_clock::now();
    chunk.began_at = state.clock.at(static_cast<double>(state.next_sequence * chunk_samples) / output_rate);
    chunk.sequence = state.next_sequence++;
    if (state.sender) (void)state.sender->try_send(std::move(chunk));
  }
  state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace

Resampler Resampler::make(std::uint32_t input_rate) {
  Resampler r;
  if (input_rate == output_rate) return r;
  r.ratio_ = static_cast<double>(input_rate) / output_rate;
  const double cutoff = 0.45 / std::max(r.ratio_, 1.0);
  const double omega = two_pi * cutoff;
  const double gain = 2.0 * cutoff;
  r.taps_.resize(phases * taps_per_phase);
  for (std::size_t p = 0; p < phases; ++p) {
    float* phase = r.taps_.data() + p * taps_per_phase;
    for (std::size_t i = 0; i < taps_per_phase; ++i) {
      const double x = (static_cast<double>(i) - static_cast<double>(centre_tap)) - static_cast<double>(p) / 256.0;
      const double sinc = std::fabs(omega * x) < 1e-12 ? 1.0 : std::sin(omega * x) / (omega * x);
      const double window = 0.54 - 0.46 * std::cos(two_pi * static_cast<double>(i) / 94.0);
      phase[i] = static_cast<float>(window * (gain * sinc));
    }
    float sum = 0;
    for (std::size_t i = 0; i < taps_per_phase; ++i) sum += phase[i];
    for (std::size_t i = 0; i < taps_per_phase; ++i) phase[i] /= sum;
  }
  return r;
}

float Resampler::output_at(double d) const {
  const auto p = static_cast<std::size_t>(std::min<long>(std::lround(d * 256.0), 256));
  const float* phase = taps_.data() + p * taps_per_phase;
  // history_[write_index_ + 94 - k] is the k-th newest value (k = 0 the newest).
  const float* newest = history_.data() + write_index_ + taps_per_phase - 1;
  float y = 0;
  for (std::size_t k = 0; k < taps_per_phase; ++k) y += phase[k] * *(newest - k);
  return y;
}

std::atomic<std::uint32_t>& current_input_level() {
  static std::atomic<std::uint32_t> level{0};
  return level;
}

std::atomic<std::uint32_t>& streaming_level() {
  static std::atomic<std::uint32_t> level{0};
  return level;
}

void push_capture_frames(CaptureCallbackState& state, std::span<const std::int16_t> samples) {
  push_frames(state, samples, capture_sink);
}
void push_capture_frames(CaptureCallbackState& state, std::span<const float> samples) {
  push_frames(state, samples, capture_sink);
}
void push_stream_frames(ChunkCallbackState& state, std::span<const std::int16_t> samples) {
  push_frames(state, samples, chunk_sink);
}
void push_stream_frames(ChunkCallbackState& state, std::span<const float> samples) {
  push_frames(state, samples, chunk_sink);
}

}  // namespace orvane::capture::resample
