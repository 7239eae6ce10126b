// The meeting reminder's card as the other floating windows see it: the libreta and the
// recording pill open at the same top-right corner and must not cover it. The card lies
// inside its window's transparent shadow margin (24 left and right, 16 above, 32 below),
// in logical pixels over the window's monitor scale.
#pragma once

#include <optional>
#include <string_view>

#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_windows/pill_geometry.hpp"

namespace orvane::desktop_windows::commands {

inline constexpr std::string_view reminder_label = "meeting-prompt";
inline constexpr double reminder_card_side = 24;
inline constexpr double reminder_card_top = 16;
inline constexpr double reminder_card_bottom = 32;

// The shown reminder's card; none when no reminder is on screen or its frame cannot be read.
std::optional<PillArea> reminder_card_on_screen(const desktop_state::Shell& shell);

}  // namespace orvane::desktop_windows::commands
