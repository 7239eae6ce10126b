// The recording pill's sizes and places in logical pixels.
#include "orvane/desktop_windows/pill_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::desktop_windows::commands {

PillArea logical_pill_area(const std::optional<desktop_state::MonitorArea>& physical) {
  if (!physical || !(physical->scale > 0)) return fallback_pill_area;
  const double s = physical->scale;
  return {physical->x / s, physical->y / s, physical->width / s, physical->height / s};
}

double pill_fit_width(double requested) {
  if (!std::isfinite(requested)) requested = pill_fit_unmeasured;
  return std::ceil(std::clamp(requested, pill_fit_min, pill_fit_max)) + pill_fit_padding;
}

PillPoint clamp_pill_position(PillPoint p, double width, const PillArea& area) {
  const double min_x = area.x - pill_edge_overshoot;
  const double min_y = area.y - pill_edge_overshoot;
  const double max_x = std::max(area.x + area.width - width + pill_edge_overshoot, min_x);
  const double max_y = std::max(area.y + area.height - pill_height + pill_edge_overshoot, min_y);
  return {std::clamp(p.x, min_x, max_x), std::clamp(p.y, min_y, max_y)};
}

PillPoint initial_pill_position(const std::optional<PillPoint>& remembered, double width, const PillArea& area) {
  if (remembered) return clamp_pill_position(*remembered, width, area);
  return {area.x + area.width - width - pill_right_offset + pill_edge_overshoot,
          area.y + pill_top_offset - pill_edge_overshoot};
}

namespace {

bool meets(PillPoint p, double width, const PillArea& other) {
  return p.x < other.x + other.width && other.x < p.x + width && p.y < other.y + other.height &&
         other.y < p.y + pill_height;
}

}  // namespace

PillPoint pill_clear_of(PillPoint p, double width, std::span<const PillArea> others, const PillArea& area) {
  const auto clear = [&](PillPoint at) {
    return std::ranges::none_of(others, [&](const PillArea& other) { return meets(at, width, other); });
  };
  if (clear(p)) return p;
  for (const PillArea& other : others) {
    const PillPoint candidates[] = {
        {other.x - width, p.y},
        {p.x, other.y + other.height},
        {p.x, other.y - pill_height},
        {other.x + other.width, p.y},
    };
    for (const PillPoint& candidate : candidates)
      if (const PillPoint kept = clamp_pill_position(candidate, width, area); clear(kept)) return kept;
  }
  return p;
}

double fitted_pill_x(double x, double current_width, double new_width, const PillArea& area) {
  const bool right_half = x + current_width / 2 > area.x + area.width / 2;
  return right_half ? x + current_width - new_width : x;
}

PillPanelPlan plan_pill_panel(PillPoint anchor, double pill_width, const PillArea& area) {
  PillPanelPlan plan;
  plan.expansion.anchor = anchor;
  plan.expansion.right_edge = anchor.x + pill_panel_width - pill_edge_overshoot > area.x + area.width;
  plan.expansion.bottom_edge = anchor.y + pill_panel_height - pill_edge_overshoot > area.y + area.height;
  const double x = plan.expansion.right_edge ? anchor.x + pill_width - pill_panel_width : anchor.x;
  const double y = plan.expansion.bottom_edge ? anchor.y + pill_height - pill_panel_height : anchor.y;
  plan.position = {std::max(x, area.x - pill_edge_overshoot), std::max(y, area.y - pill_edge_overshoot)};
  return plan;
}

PillPoint collapsed_pill_corner(PillPoint panel, const PillExpansion& expansion, double pill_width) {
  if (expansion.right_edge) panel.x += pill_panel_width - pill_width;
  if (expansion.bottom_edge) panel.y += pill_panel_height - pill_height;
  return panel;
}

}  // namespace orvane::desktop_windows::commands
