// Where the recording pill goes and how big it is: the fit of its width to the page's
// content, the clamp into the work area (with room for the page's transparent shadow
// past each edge), its first place at the top right, and the panel it expands into
// towards the side that has room. Pure functions over logical pixels; the window steps
// are in `recording_pill.hpp`.
#pragma once

#include <optional>
#include <span>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_windows::commands {

inline constexpr double pill_height = 58;
inline constexpr double default_pill_width = 232;
inline constexpr double pill_fit_min = 160;
inline constexpr double pill_fit_max = 320;
// What a width the page could not measure counts as.
inline constexpr double pill_fit_unmeasured = 208;
inline constexpr double pill_fit_padding = 24;
inline constexpr double pill_edge_overshoot = 12;
inline constexpr double pill_panel_width = 364;
inline constexpr double pill_panel_height = 332;
inline constexpr double pill_top_offset = 8;
inline constexpr double pill_right_offset = 16;

struct PillPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PillPoint&) const = default;
};

// A work area in logical pixels.
struct PillArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PillArea&) const = default;
};

// Where nothing says which monitor the pill is on.
inline constexpr PillArea fallback_pill_area{0, 0, 1440, 900};

// An expanded pill: the collapsed pill's corner, and the edges of the pill the panel
// keeps (it grew from them).
struct PillExpansion {
  PillPoint anchor;
  bool right_edge = false;   // horizontal "right", else "left"
  bool bottom_edge = false;  // vertical "bottom", else "top"
  bool operator==(const PillExpansion&) const = default;
};

// A physical work area over its scale; the fallback area when there is none (or its
// scale is not positive).
PillArea logical_pill_area(const std::optional<desktop_state::MonitorArea>& physical);

// The pill's width for a content width the page measured: a non-finite one counts as
// 208, the rest is clamped to [160, 320], rounded up and padded by 24.
double pill_fit_width(double requested);

// `p` kept inside `area` for a pill `width` wide, up to 12 past each edge.
PillPoint clamp_pill_position(PillPoint p, double width, const PillArea& area);

// A pill's first place: the remembered one clamped, else 16 from the right and 8 from
// the top, counting the overshoot.
PillPoint initial_pill_position(const std::optional<PillPoint>& remembered, double width, const PillArea& area);

// A pill `width` wide at `p` moved off `others` (windows it must not cover: the libreta,
// the meeting reminder's card; rectangles in the same pixels): `p` while it meets none,
// else the first place in the area clear of all of them, tried around each in turn:
// left of it at the same height, below it, above it, right of it; `p` when none is.
PillPoint pill_clear_of(PillPoint p, double width, std::span<const PillArea> others, const PillArea& area);

// The left edge after a fit from `current_width` to `new_width`: a pill right of the
// area's centre keeps its right edge, any other its left.
double fitted_pill_x(double x, double current_width, double new_width, const PillArea& area);

// Expanding from `anchor`: the panel keeps the pill's right (bottom) edge when it would
// pass the area's right (bottom) edge otherwise; its corner never goes above or left of
// the overshoot.
struct PillPanelPlan {
  PillExpansion expansion;
  PillPoint position;
  bool operator==(const PillPanelPlan&) const = default;
};
PillPanelPlan plan_pill_panel(PillPoint anchor, double pill_width, const PillArea& area);

// The collapsed pill's corner for an expanded panel standing at `panel`.
PillPoint collapsed_pill_corner(PillPoint panel, const PillExpansion& expansion, double pill_width);

}  // namespace orvane::desktop_windows::commands
