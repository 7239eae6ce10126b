// The tray's five built-in icons (44 x 40 RGBA PNG, drawn by scripts/draw-tray-icons):
// which one an activity shows under the main window's theme, and their decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_tray/tray.hpp"

namespace orvane::desktop_tray {

enum class TrayIconImage : std::uint8_t { base, dark_red, dark_blue, light_red, light_blue };

// Idle and stopping show the base silhouette (a template image); recording and
// dictation a red dot, live transcript, Coach and voice a blue one. The cream (light)
// silhouette stands on a dark theme; the dark one otherwise and while no theme is known.
TrayIconImage tray_icon_for(TrayActivity activity, const std::optional<std::string>& theme);
bool tray_icon_is_template(TrayActivity activity);

std::span<const unsigned char> tray_icon_png(TrayIconImage image);

// The PNG's pixels as straight RGBA; none when it is not a PNG libpng reads.
std::optional<desktop_state::TrayImage> decode_tray_png(std::span<const unsigned char> png);

}  // namespace orvane::desktop_tray
