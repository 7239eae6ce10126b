// The notebook window's records and its frame.
#include "orvane/desktop/notebook_window.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::desktop::commands {

const json::Record<LibretaState>& LibretaState::json_record() {
  using S = LibretaState;
  static const json::Record<S> r{"LibretaState",
                                 {
                                     json::required("open", &S::open),
                                     json::optional("path", &S::path),
                                     json::optional("kind", &S::kind),
                                     json::required("folded", &S::folded),
                                 }};
  return r;
}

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

namespace {

// Raised to `low`, then lowered to `high`; `low` never exceeds `high` here. NaN, which
// every comparison lets through, would reach the window as its size.
double bounded(double value, double low, double high) {
  if (std::isnan(value)) return low;
  return std::min(std::max(value, low), high);
}

}  // namespace

LogicalRect libreta_frame(double width, double height, const LogicalRect& area) {
  const double max_width = std::min(area.width, 720.0);
  const double max_height = area.height;
  const double min_width = std::min(max_width, 320.0);
  const double min_height = std::min(area.height, 300.0);
  const double w = bounded(width, min_width, max_width);
  const double h = bounded(height, min_height, max_height);
  return {area.x + area.width - w - 16, area.y + 8, w, h};
}

}  // namespace orvane::desktop::commands
