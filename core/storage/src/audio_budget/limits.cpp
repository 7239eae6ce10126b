// Decode deadline, stream dimension checks and the lift for very quiet audio.
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio_budget/errors.hpp"
#include "orvane/storage/audio_budget.hpp"

namespace orvane::storage::audio_budget {

Deadline decode_deadline(NowFn now) {
  const Deadline start = now();
  if (start > Deadline::max() - decode_budget) {
    // A monotonic clock this close to its end means the clock itself is broken.
    spdlog::critical("monotonic clock overflow while fixing the audio decode deadline");
    std::abort();
  }
  return start + decode_budget;
}

std::expected<void, IoError> check_deadline(Deadline deadline, NowFn now) {
  if (now() >= deadline) return std::unexpected(deadline_exceeded());
  return {};
}

std::expected<void, IoError> check_stream_dimensions(Deadline deadline, std::uint32_t sample_rate,
                                                     unsigned channels, NowFn now) {
  if (auto in_time = check_deadline(deadline, now); !in_time) return in_time;
  if (sample_rate < 1 || sample_rate > max_sample_rate || channels < 1 || channels > max_channels)
    return std::unexpected(dimensions_exceeded());
  return {};
}

void normalize_quiet_audio(std::span<float> samples) {
  float peak = 0.0f;
  for (float s : samples)
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  if (!(peak > 0.0001f && peak < 0.1f)) return;
  const float gain = std::min(0.5f / peak, 100.0f);
  for (float& s : samples) s = std::clamp(s * gain, -1.0f, 1.0f);
}

}  // namespace orvane::storage::audio_budget
