// The floating windows' scaling: the designed sizes, the rounding and the keep-inside rule.
#include "orvane/desktop_windows/window_scaling.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace orvane::desktop_windows::commands {

namespace {

constexpr std::array<std::pair<std::string_view, LogicalSize>, 5> designed = {{
    {"note", {420, 260}},
    {"palette", {640, 420}},
    {"copilot-hud", {572, 279}},
    {"meeting-prompt", {388, 232}},
    {"dictation-overlay", {320, 88}},
}};

// One axis: the window's start kept between the area's start and its end less the
// window's length; a window longer than the area starts at the area's start.
double kept_on_axis(double current, double origin, double end, double length) {
  return std::max(origin, std::min(current, end - length));
}

// The window's work area: its own monitor's, else the primary one's (both answered by
// the shell for the window), else the main window's.
std::optional<desktop_state::MonitorArea> area_for(desktop_state::Shell& shell, std::string_view label) {
  if (auto area = shell.work_area_of(label)) return area;
  if (label != "main" && shell.has_window("main")) return shell.work_area_of("main");
  return std::nullopt;
}

}  // namespace

std::optional<LogicalSize> designed_size(std::string_view label) {
  for (const auto& [name, size] : designed)
    if (name == label) return size;
  return std::nullopt;
}

LogicalSize scaled_size(LogicalSize size, double zoom) {
  const double factor = zoom * 0.0625;
  // Held inside int's range, so an absurd zoom reaches the shell as a size it refuses;
  // std::lround rounds halves away from zero.
  const auto side = [factor](int designed_side) {
    const double v = std::clamp(designed_side * factor, -1e9, 1e9);
    return static_cast<int>(std::lround(v));
  };
  return {side(size.width), side(size.height)};
}

std::optional<LogicalPoint> kept_inside(desktop_state::PhysicalPosition position, LogicalSize size,
                                        const desktop_state::MonitorArea& area) {
  const double s = area.scale > 0 ? area.scale : 1.0;
  const LogicalPoint current{position.x / s, position.y / s};
  const LogicalPoint target{
      kept_on_axis(current.x, area.x / s, area.x / s + area.width / s, size.width),
      kept_on_axis(current.y, area.y / s, area.y / s + area.height / s, size.height),
  };
  if (std::abs(target.x - current.x) <= 0.5 && std::abs(target.y - current.y) <= 0.5) return std::nullopt;
  return target;
}

desktop_state::ShellResult scale_window(desktop_state::Shell& shell, std::string_view label, double zoom) {
  if (!shell.has_window(label)) return {};
  const auto size = designed_size(label);
  if (!size) return {};
  const LogicalSize scaled = scaled_size(*size, zoom);
  if (auto resized = shell.set_inner_size(label, scaled.width, scaled.height); !resized) return resized;
  const auto area = area_for(shell, label);
  if (!area) return {};
  const auto position = shell.outer_position(label);
  if (!position) return {};
  if (const auto target = kept_inside(*position, scaled, *area)) {
    // A refused move leaves the window where it was; the resize stands.
    (void)shell.set_position(label, static_cast<int>(std::lround(target->x)),
                             static_cast<int>(std::lround(target->y)));
  }
  return {};
}

}  // namespace orvane::desktop_windows::commands
