// The calendar commands of the settings page, the popover and the calendar views.
#pragma once

#include <chrono>
#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar {

// How long a refresh request waits for the refresh thread's pass that covers it.
inline constexpr std::chrono::seconds calendar_refresh_wait{20};

// "cmd_calendar_refresh" {full}: null once the pass covering it ran (or after 20 s);
// "cmd_set_calendar_preferences" {selectedCalendarIds?, reminderEnabled};
// "cmd_upcoming_meetings": the record's events, [] on failure;
// "cmd_calendar_snapshot", "cmd_google_calendar_retry_credentials": the record;
// "cmd_calendar_sources", "cmd_calendar_set_source_enabled" {source, enabled}: its
// `sources`; "cmd_calendar_set_provider" {provider},
// "cmd_calendar_set_visible_calendars" {source, calendarIds|null}: null.
// Failures answer the calendar's UserError. The settings changes go through `settings`.
void bind_calendar_source_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_calendar
