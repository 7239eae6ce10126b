// Whether a calendar event already has its saved note: the one note of the meetings
// folder whose front matter carries the event's calendar association, found off the
// task's worker. Failures are the plain sentences the calendar view shows.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_calendar/calendar_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::desktop_calendar::calendar_notes {

inline constexpr std::string_view settings_unreadable = "Could not read saved note settings.";
inline constexpr std::string_view lookup_unfinished = "Saved note lookup could not finish.";

struct CalendarNoteServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool walks the folder (without one, the task's own
  // worker walks it).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// The note's path (invalid UTF-8 replaced), none when no note carries the association,
// or the failure sentence. A settings file that does not load strictly is refused: a
// lenient load would look in the default folder.
std::expected<std::optional<std::string>, google_calendar::CalendarError> find_calendar_meeting(
    const note::markdown::CalendarAssociation& association, const CalendarNoteServices& services);

}  // namespace orvane::desktop_calendar::calendar_notes

namespace orvane::desktop_calendar {

// cmd_find_calendar_meeting.
void bind_calendar_note_rows(desktop_dispatch::Rows& rows, const calendar_notes::CalendarNoteServices& services);

}  // namespace orvane::desktop_calendar
