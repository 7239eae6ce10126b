// The calendar refresh thread's Google pass: asks Google only whether each watched
// calendar changed since the last pass (by the sync tokens kept for the settings
// generation) and runs the full Google refresh only for a change, a failure, a read
// over 15 minutes old or a forced pass. Each full read it causes is logged with why.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/config/account_sections.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar::google_calendar {

// A full read is forced this long after the last good one, changes or not.
inline constexpr std::chrono::seconds full_read_age{900};

// The calendars of the state's summaries that the pass checks, in state order: within
// the Google selection when one is made, and of an account still connected.
std::vector<calendar_changes::WatchedCalendar> watched_calendars(const config::CalendarConfig& settings,
                                                                 const std::vector<json::Json>& summaries);

// Whether the pass reads Google in full whatever the look finds.
bool full_read_needed(const GoogleCalendarState& state, bool force, Monotonic::time_point now);

// One pass, blocking: none when Google is off, has no account, or all went well; else
// the failure text the tray and the pages show. Reads through `settings`.
Outcome look_for_changes(const std::shared_ptr<const desktop_state::Settings>& settings, bool force);

}  // namespace orvane::desktop_calendar::google_calendar
