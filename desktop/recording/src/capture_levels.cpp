// The level meters' answer.
#include "orvane/desktop_recording/capture_levels.hpp"

#include <algorithm>

#include "orvane/base/timefmt.hpp"
#include "orvane/capture/resample.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::commands::CaptureLevels;

CaptureLevels capture_levels(bool recording,
                                                      const std::optional<desktop_state::NativeCaptureHealth>& health,
                                                      std::uint32_t input_level,
                                                      std::chrono::system_clock::time_point now) {
  CaptureLevels levels;
  if (!recording) return levels;
  levels.recording = true;
  if (!health) {
    levels.mic = std::min(input_level, 100u);
    levels.mic_live = true;
    return levels;
  }
  levels.call = 0;
  const auto updated = base::timefmt::parse_rfc3339(health->last_update);
  if (!updated) return levels;
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - base::timefmt::to_time_point(*updated));
  if (age.count() < 0 || age > capture_health_fresh_for) return levels;
  levels.mic_live = health->mic_live;
  levels.call_live = health->call_audio_live;
  if (health->mic_live) levels.mic = std::min(health->mic_level.value_or(0), 100u);
  if (health->call_audio_live) levels.call = std::min(health->call_audio_level.value_or(0), 100u);
  return levels;
}

CaptureLevels capture_levels(const desktop_state::AppState& state) {
  return capture_levels(state.recording_active->load(), state.call_capture_health->get(),
                        capture::resample::current_input_level().load(std::memory_order_relaxed),
                        std::chrono::system_clock::now());
}

}  // namespace orvane::desktop_recording::commands
