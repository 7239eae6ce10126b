// The level meters of the recording views (the recording view, the recording pill, the
// dictation pill), which poll many times a second: `CaptureLevels` from the recording
// flag, the native call capture's health and the capture's microphone level, with no
// file access.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/list_records.hpp"

namespace orvane::desktop_recording::commands {

// A health report older than this (or from the future) reads as silence.
inline constexpr std::chrono::milliseconds capture_health_fresh_for{2000};

desktop_state::commands::CaptureLevels capture_levels(bool recording,
                                                      const std::optional<desktop_state::NativeCaptureHealth>& health,
                                                      std::uint32_t input_level,
                                                      std::chrono::system_clock::time_point now);

// The same over the application state, the capture's level and the clock.
desktop_state::commands::CaptureLevels capture_levels(const desktop_state::AppState& state);

}  // namespace orvane::desktop_recording::commands
