// The helper's logic, apart from any store: the mode a command line selects, the
// positional arguments, the time window, which events are shown and in what order, and
// the JSON lines of the status, calendar and event answers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace orvane::calsnap {

inline constexpr std::string_view access_refused_message = "calsnap: access not granted (full access required)\n";

// Help and Version answer --help (or -h) and --version anywhere on the line; Refused is
// a line with a switch the helper does not know, which is never read as a value.
enum class Mode { Status, Watch, Query, Help, Version, Refused };
inline constexpr int usage_status = 64;
inline constexpr std::string_view usage_text =
    "usage: pellum-calsnap [--status | --watch | [<minutes ahead> [<minutes back> [<now>]]] [--calendars]]\n"
    "Prints the access state of the calendars folder, its calendars, or the events of a time\n"
    "window as JSON lines; --watch says \"changed\" after each burst of changes.\n";

// Event lines printed at most, earliest first, and their bytes: the caller reads at most
// 4 MiB and gives nothing past it. A window holding more keeps the events nearest the
// time asked and says so.
inline constexpr std::size_t max_event_lines = 5'000;
inline constexpr std::size_t max_output_bytes = 3u << 20;
// One text of an event (its title, an attendee, its link, location or notes) printed at
// most, cut at a character; attendees named at most.
inline constexpr std::size_t max_text_bytes = 64u << 10;
inline constexpr std::size_t max_attendees_shown = 1'000;

// `arguments` without the program's name.
Mode select_mode(std::span<const std::string> arguments);
// The first argument that looks like a switch (a leading "-") and is none of this
// helper's switches nor a number the positions take ("-30" minutes back is one).
std::optional<std::string_view> unknown_switch(std::span<const std::string> arguments);

struct Arguments {
  std::int64_t ahead = 240;
  std::int64_t back = 0;
  std::optional<Instant> now;  // the clock when absent
  bool calendars = false;
};

// An invalid value is never an error: it keeps the default.
Arguments parse_arguments(std::span<const std::string> arguments);
std::optional<std::int64_t> parse_minutes(std::string_view text);
std::optional<Instant> parse_epoch(std::string_view text);

std::string_view access_name(int status);
// {"calendar_access":"<name>"} and a line feed.
std::string status_line(int status);

struct EventOutput {
  std::string id;
  std::string calendar_id;
  std::string calendar_name;
  std::string account;
  std::string end;
  std::string title;
  std::string start;
  std::int64_t minutes_until = 0;
  std::vector<std::string> attendees;
  std::string url;
  std::string uid;
  bool cut = false;  // a text or the attendees cut to the caps above
};

// Local wall-clock time, "%Y-%m-%d %H:%M", Gregorian and free of the user's locale, so
// the core's reader can read it back.
std::string local_minute(Instant at);
// (start - now) in whole minutes, truncated toward zero.
std::int64_t minutes_until(Instant start, Instant now);
EventOutput event_output(const StoreEvent& event, Instant now);

// One compact JSON object and a line feed; nothing when a text is not valid UTF-8.
std::optional<std::string> event_line(const EventOutput& event);
std::optional<std::string> calendar_line(const StoreCalendar& calendar);

// The window [start, end) the arguments ask for; nothing when it leaves the range of
// dates the store can hold.
struct Window {
  Instant start = 0;
  Instant end = 0;
};
std::optional<Window> window_of(const Arguments& arguments, Instant now);

// The events shown, earliest first: all-day, cancelled and those the user declined
// left out, events with the same start kept in the store's order.
std::vector<const StoreEvent*> shown_events(const std::vector<StoreEvent>& events);

// The query mode: lines on `out`; on `err` the refusal, each event left out for text
// that is not UTF-8 or cut to the caps (by its origin), and the caps on lines and bytes;
// the exit status.
int run_query(CalendarStore& store, const Arguments& arguments, Instant clock_now, std::FILE* out, std::FILE* err);
// The status mode: never fails.
int run_status(const CalendarStore& store, std::FILE* out);

}  // namespace orvane::calsnap
