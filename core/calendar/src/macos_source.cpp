#include "macos_source.hpp"

#include <spdlog/spdlog.h>

namespace orvane::calendar::detail {

std::expected<std::vector<CalendarEvent>, MacosReadError> read_macos_upcoming(std::uint32_t /*look_ahead*/) {
  spdlog::debug("[calendar] no system calendar helper is connected");
  return std::unexpected(MacosReadError::Unavailable);
}

std::vector<CalendarEvent> query_overlap_at(const base::timefmt::DateTime& /*reference*/) { return {}; }

}  // namespace orvane::calendar::detail
