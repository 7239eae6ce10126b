// The libreta's context and remembered frame, each in its own slot behind its own
// lock, and its placement rules as plain arithmetic on frames.
#include "orvane/desktop_libreta/libreta_state.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace orvane::desktop_libreta::commands {

namespace {

constexpr double right_margin = 16;
constexpr double top_margin = 8;
constexpr double anchor_gap = 12;
constexpr double covers_tolerance = 2;

std::mutex context_lock;
std::optional<LibretaContext> context_slot;

std::mutex frame_lock;
std::optional<LibretaFrame> frame_slot;

double right(const LibretaFrame& f) { return f.x + f.width; }
double bottom(const LibretaFrame& f) { return f.y + f.height; }

// Steps 1 to 3 of the clamp: the size alone.
std::array<double, 2> clamp_size(double width, double height, const LibretaFrame& bounds) {
  const double max_width = std::min(bounds.width, libreta_max_width);
  const double max_height = bounds.height;
  const double min_width = std::min(libreta_min_width, max_width);
  const double min_height = std::min(libreta_min_height, max_height);
  // NaN passes every comparison and would reach the window as its size.
  const auto bounded = [](double v, double low, double high) { return std::isnan(v) ? low : std::clamp(v, low, high); };
  return {bounded(width, min_width, max_width), bounded(height, min_height, max_height)};
}

bool covers(const LibretaFrame& anchor, const LibretaFrame& display) {
  return anchor.x <= display.x + covers_tolerance && anchor.y <= display.y + covers_tolerance &&
         right(anchor) >= right(display) - covers_tolerance && bottom(anchor) >= bottom(display) - covers_tolerance;
}

LibretaFrame points(const desktop_state::MonitorArea& area) {
  const double scale = area.scale > 0 ? area.scale : 1.0;
  return {area.x / scale, area.y / scale, area.width / scale, area.height / scale};
}

}  // namespace

const json::Record<LibretaContext>& LibretaContext::json_record() {
  using C = LibretaContext;
  static const json::Record<C> r{"LibretaContext",
                                 {
                                     json::required("kind", &C::kind),
                                     json::optional("path", &C::path),
                                     json::optional("spaceId", &C::space_id),
                                     json::optional("title", &C::title),
                                     json::required("attendees", &C::attendees),
                                     json::optional("app", &C::app),
                                     json::required("fromCall", &C::from_call),
                                     json::required("folded", &C::folded),
                                     json::required("generation", &C::generation),
                                 }};
  return r;
}

std::uint64_t next_libreta_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

std::optional<LibretaContext> libreta_state() {
  std::lock_guard lock(context_lock);
  return context_slot;
}

void set_libreta_state(std::optional<LibretaContext> context) {
  std::lock_guard lock(context_lock);
  context_slot = std::move(context);
}

bool set_libreta_folded(bool folded) {
  std::lock_guard lock(context_lock);
  if (!context_slot) return false;
  context_slot->folded = folded;
  return true;
}

bool set_libreta_note_path(const std::string& path) {
  std::lock_guard lock(context_lock);
  if (!context_slot) return false;
  context_slot->path = path;
  return true;
}

std::optional<LibretaFrame> remembered_libreta_frame() {
  std::lock_guard lock(frame_lock);
  return frame_slot;
}

void remember_libreta_frame(const LibretaFrame& frame) {
  std::lock_guard lock(frame_lock);
  frame_slot = frame;
}

std::array<double, 2> libreta_finished_size(const config::UiConfig& ui) {
  const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
  if (ui.libreta_finished_size && usable((*ui.libreta_finished_size)[0]) && usable((*ui.libreta_finished_size)[1]))
    return *ui.libreta_finished_size;
  return {libreta_finished_width, libreta_finished_height};
}

LibretaFrame clamp_libreta_frame(const LibretaFrame& requested, const LibretaFrame& bounds) {
  const auto [width, height] = clamp_size(requested.width, requested.height, bounds);
  return {std::clamp(requested.x, bounds.x, std::max(bounds.x, right(bounds) - width)),
          std::clamp(requested.y, bounds.y, std::max(bounds.y, bottom(bounds) - height)), width, height};
}

LibretaFrame default_libreta_frame(const LibretaDisplay& display, double width, double height) {
  const LibretaFrame& work = display.work;
  const auto [w, h] = clamp_size(width, height, work);
  return clamp_libreta_frame({right(work) - w - right_margin, work.y + top_margin, w, h}, work);
}

std::optional<LibretaDisplay> display_for_frame(const LibretaFrame& frame, std::span<const LibretaDisplay> displays) {
  if (displays.empty()) return std::nullopt;
  const LibretaDisplay* kept = &displays.front();
  double kept_area = -1;
  for (const LibretaDisplay& d : displays) {
    const double w = std::max(0.0, std::min(right(frame), right(d.frame)) - std::max(frame.x, d.frame.x));
    const double h = std::max(0.0, std::min(bottom(frame), bottom(d.frame)) - std::max(frame.y, d.frame.y));
    if (w * h >= kept_area) {
      kept = &d;
      kept_area = w * h;
    }
  }
  return kept_area > 0 ? *kept : displays.front();
}

const LibretaDisplay& display_under(const LibretaPoint& point, std::span<const LibretaDisplay> displays) {
  for (const LibretaDisplay& d : displays)
    if (point.x >= d.frame.x && point.x < right(d.frame) && point.y >= d.frame.y && point.y < bottom(d.frame))
      return d;
  return displays.front();
}

std::vector<LibretaDisplay> libreta_displays(std::span<const desktop_state::DisplayArea> reported) {
  std::vector<LibretaDisplay> displays;
  for (const desktop_state::DisplayArea& r : reported) {
    // Work areas come in the monitor's own scale, like its frame.
    desktop_state::MonitorArea work = r.work;
    work.scale = r.frame.scale;
    LibretaDisplay d{points(r.frame), points(work)};
    if (r.primary)
      displays.insert(displays.begin(), d);
    else
      displays.push_back(d);
  }
  if (displays.empty()) displays.push_back({{0, 0, 1440, 900}, {0, 0, 1440, 900}});
  return displays;
}

LibretaFrame libreta_clear_of(const LibretaFrame& frame, std::span<const LibretaFrame> cards,
                              const LibretaFrame& work) {
  const auto meets = [](const LibretaFrame& a, const LibretaFrame& b) {
    return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
  };
  const auto clear = [&](const LibretaFrame& f) {
    return std::ranges::none_of(cards, [&](const LibretaFrame& card) { return meets(f, card); });
  };
  if (clear(frame)) return frame;
  for (const LibretaFrame& card : cards) {
    if (!meets(frame, card)) continue;
    const LibretaFrame beside[] = {
        {card.x - anchor_gap - frame.width, frame.y, frame.width, frame.height},
        {frame.x, bottom(card) + anchor_gap, frame.width, frame.height},
    };
    for (const LibretaFrame& f : beside)
      if (const LibretaFrame kept = clamp_libreta_frame(f, work); clear(kept)) return kept;
  }
  return frame;
}

LibretaPlacement plan_libreta_placement(const LibretaPlacementInput& in) {
  const bool call = in.from_recording && in.anchor_flag;
  const LibretaPlacement at_cursor{default_libreta_frame(display_under(in.cursor, in.displays), in.width, in.height),
                                   !call, std::nullopt};
  std::optional<LibretaFrame> anchor;
  if (!in.from_recording)
    anchor = in.anchor_flag ? in.main_window : std::nullopt;
  else
    anchor = in.anchor_flag ? in.call_window : in.main_window;
  if (!anchor) return at_cursor;

  const LibretaDisplay display = *display_for_frame(*anchor, in.displays);
  if (!covers(*anchor, display.frame)) {
    const LibretaFrame& work = display.work;
    const auto [w, h] = clamp_size(in.width, in.height, work);
    const double y = std::clamp(anchor->y, work.y, std::max(work.y, bottom(work) - h));
    if (const double x = right(*anchor) + anchor_gap; x + w <= right(work)) return {LibretaFrame{x, y, w, h}, !call, {}};
    if (const double x = anchor->x - anchor_gap - w; x >= work.x) return {LibretaFrame{x, y, w, h}, !call, {}};
  }
  if (call) {
    // The meeting fills its screen: no window now, the pill holds the note.
    LibretaPlacement folded{std::nullopt, false, std::nullopt};
    if (in.call_window) folded.remembered = default_libreta_frame(display, in.width, in.height);
    return folded;
  }
  return {default_libreta_frame(display, in.width, in.height), true, std::nullopt};
}

}  // namespace orvane::desktop_libreta::commands
