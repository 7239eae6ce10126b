// The platform calendar as the event reads see it. The helper runner reads it through
// `calsnap`; until a helper is connected here the source reads as unavailable, the
// same answer a machine without the helper gets.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"

namespace orvane::calendar::detail {

std::expected<std::vector<CalendarEvent>, MacosReadError> read_macos_upcoming(std::uint32_t look_ahead);
std::vector<CalendarEvent> query_overlap_at(const base::timefmt::DateTime& reference);

}  // namespace orvane::calendar::detail
