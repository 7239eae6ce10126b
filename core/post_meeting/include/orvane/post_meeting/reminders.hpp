// A meeting's follow-up as reminders on Linux: one task (an iCalendar VTODO) per action
// item in Pellum's own calendar file of the calendars folder the calendar reader reads,
// which calendar and task applications show once they open the file. Each addition
// rewrites the file durably, keeping everything it held; a file that does not parse is
// set aside, never written over.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::post_meeting {

struct Reminder {
  std::string title;                // SUMMARY
  std::string notes;                // DESCRIPTION: who, the meeting, when it was said, its link
  std::optional<std::string> due;   // as the note says it; a date ("2025-03-14") becomes DUE
  std::optional<std::string> link;  // URL: the meeting's "pellum://meeting/<id>"
};

inline constexpr std::string_view reminders_file_name = "pellum-reminders.ics";
inline constexpr std::string_view reminders_calendar_name = "Pellum reminders";
// A calendar file this large is not read in whole to add a task to it.
inline constexpr std::size_t max_reminders_file_bytes = 64u << 20;

// Why no reminder was added; `text` says so in a sentence.
struct ReminderError {
  std::string text;
};

// Adds `reminders` to `folder`/pellum-reminders.ics, made with the folder (owner-only)
// when missing; the file as it was is kept byte for byte around the new tasks. A file
// that does not parse as a calendar is moved aside as
// "pellum-reminders.ics.broken-<stamp>" and a fresh one takes its place. Writers of
// the file take turns; `now` stamps the tasks (DTSTAMP). Answers how many were added.
std::expected<std::size_t, ReminderError> add_reminder_tasks(
    const std::filesystem::path& folder, std::span<const Reminder> reminders,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace orvane::post_meeting
