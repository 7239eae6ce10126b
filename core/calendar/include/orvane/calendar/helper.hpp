// The platform calendar read through the calendar helper program: finding it, running
// it under a time limit and byte budgets, the command lines it is sent and the lines it
// prints back. Also the line form and the placeholders of the Calendar application
// script, kept as pure functions: that script cannot run on Linux, so the overlap query
// without a helper gives no events and runs nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/calendar/system_calendar.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::calendar {

// Every run of the helper has this limit.
inline constexpr std::chrono::seconds HELPER_TIMEOUT{3};
// A helper that keeps printing must not grow our memory without end: past this much
// stdout the run gives nothing, as a time-out does.
inline constexpr std::uint64_t HELPER_STDOUT_BUDGET = 4ull << 20;
// The end of stderr is where a failing program says why.
inline constexpr std::uint64_t HELPER_STDERR_TAIL = 64ull << 10;

// A program and its arguments, not started.
struct HelperCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;

  bool operator==(const HelperCommand&) const = default;
};

// The calendar helper: "pellum-calsnap" beside the running executable, else the
// helper built in this build tree; none when neither is there.
std::optional<std::filesystem::path> helper_path();

// Runs `command` in a process group of its own with stdout and stderr collected under
// the budgets above. Nothing when it cannot start, fails to be collected, passes the
// stdout budget or outlives `limit`; at the limit the whole group is killed and
// "[calendar] subprocess <pid> timed out after <limit>, killing" goes to stderr. The
// exit status is the caller's to read.
std::optional<storage::bounded_child::BoundedOutput> run_with_timeout(const HelperCommand& command,
                                                                      std::chrono::nanoseconds limit);

// The helper's events from now until `look_ahead` minutes ahead.
std::expected<std::vector<CalendarEvent>, MacosReadError> read_macos_upcoming(std::uint32_t look_ahead);
// The platform calendars; empty on any failure.
std::vector<SystemCalendar> system_calendars();
// The platform calendar permission; Unknown on any failure.
CalendarAccess calendar_access_status();
// "<helper> --watch" for a caller that keeps its stdin open while it watches.
std::optional<HelperCommand> macos_watch_command();

// The helper's arguments for the events within two hours of `reference`: "120", "120",
// and the reference's Unix seconds only when it lies more than 60 s from `now`.
std::vector<std::string> overlap_arguments(const base::timefmt::DateTime& reference, base::timefmt::Clock::time_point now);
// Helper warnings a note records at most; past it one more says how many were left.
inline constexpr std::size_t HELPER_WARNINGS_KEPT = 5;

// The platform calendar's events within two hours of `reference`, and why the answer
// may be short: "the calendar helper was stopped after 3s …" when it outlived its
// limit or broke a budget, else the lines it wrote to stderr as "calsnap: …" (a file,
// an event or a rule passed over, a cap reached), each without that prefix.
OverlapRead query_overlap_read(const base::timefmt::DateTime& reference, base::timefmt::Clock::time_point now);
// The platform calendar's events within two hours of `reference`; empty on any failure.
std::vector<CalendarEvent> query_overlap_at(const base::timefmt::DateTime& reference);
std::vector<CalendarEvent> query_overlap_at(const base::timefmt::DateTime& reference,
                                            base::timefmt::Clock::time_point now);

// One helper output line as an event: the join link taken out of `url`, `source`
// "macos", `uid` trimmed.
std::optional<CalendarEvent> parse_event_line(std::string_view line);

// One line of the Calendar application script: title, start text, minutes, attendees,
// location, split at `unit_separator` (the attendees at `attendee_separator`).
std::optional<CalendarEvent> parse_script_line(std::string_view line, char unit_separator, char attendee_separator);

// The Calendar application script with its placeholders holding `moment`'s local date
// and time.
extern const std::string_view OVERLAP_SCRIPT;
std::string fill_overlap_script(const base::timefmt::DateTime& moment);

}  // namespace orvane::calendar
