// The tray's calendar section: a status entry when the calendar needs attention, then
// the meetings In Progress, Today and Tomorrow (at most 12 each), each a submenu with
// Join Meeting & Record, Join Meeting, Start Recording and Open Notes, and a separator.
// The same run opens meeting prompts shortly before meetings, tells the pages when the
// calendar changed and writes the tray's meeting label. The section is a plain list of
// entries the tray puts below its `open` and `sep0` entries (position 2 onwards); the
// tray, the prompts and the Google connection come in through `TrayCalendarServices`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_state/time_labels.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_calendar::main {

using Clock = base::timefmt::Clock;

// One entry of the section; an entry with a submenu opens it.
using TrayCalendarEntry = desktop_state::TrayMenuEntry;

// The menu position the section starts at: below `open` and `sep0`.
inline constexpr std::size_t section_position = 2;

// A meeting submenu's full title: the shortened title, and the times, time left and
// meeting service (Linux menus show one line: the two joined by " · ").
struct TrayItemTitle {
  std::string title;
  std::size_t position = 0;
  std::optional<std::string> second_line;
  bool operator==(const TrayItemTitle&) const = default;
};

// What the section holds between runs, behind one lock; the tray's menu handler reads
// the events by their item key.
struct TrayCalendarState {
  std::vector<TrayCalendarEntry> entries;
  std::optional<std::string> last_fingerprint;
  std::map<std::string, calendar::CalendarEvent> events_by_key;
  // Events a meeting prompt was shown for; kept for the whole run of the program, and
  // read at the first run from the file a run before this one left (`reminded_file`).
  std::set<std::string> prompted_identities;
  bool reminded_read = false;
};

// The meetings a prompt was opened for, as the data directory keeps them (each until
// its meeting ends), so a restart does not remind of a meeting again.
struct RemindedMeeting {
  std::string identity;  // calendar::event_identity
  std::string end;       // the meeting's end as the calendar gave it
  static const json::Record<RemindedMeeting>& json_record();
  bool operator==(const RemindedMeeting&) const = default;
};
struct RemindedMeetings {
  std::vector<RemindedMeeting> meetings;
  static const json::Record<RemindedMeetings>& json_record();
};
// The identities kept in `file` whose meeting has not ended at `now`; none from a file
// that is missing or unusable (set aside, and logged).
std::set<std::string> read_reminded_meetings(const std::filesystem::path& file, Clock::time_point now);
// Adds `event` to `file`, dropping the meetings that ended; a failure is logged.
void remember_reminded_meeting(const std::filesystem::path& file, const calendar::CalendarEvent& event,
                               Clock::time_point now);

// ---- The pieces, as pure functions ----

// Trimmed; longer than `max` characters, its first `max` without trailing spaces, zero
// width joiners and emoji variation selectors, then "…".
std::string truncate_label(std::string_view text, std::size_t max);

// The event's identity in URL-safe Base64 without padding.
std::string item_key(const calendar::CalendarEvent& event);

// "Google Meet", "Zoom", "Microsoft Teams" or "Webex" from a join link's host; none
// for another host or a text without "://".
std::optional<std::string_view> meeting_service(std::string_view url);

// Minutes before a meeting its prompt opens, from the `reminder_minutes` setting.
std::int64_t reminder_lead_minutes(std::int64_t configured);
// A meeting's reminder opens until this many minutes into it, and not after.
inline constexpr std::int64_t reminder_latest_minutes = 10;

struct EventTimes {
  std::optional<Clock::time_point> start;
  std::optional<Clock::time_point> end;
};
// An RFC 3339 time, else a local "%Y-%m-%d %H:%M"; unreadable counts as absent.
EventTimes event_times(const calendar::CalendarEvent& event);
// start <= now < end, both readable.
bool event_in_progress(const EventTimes& times, Clock::time_point now);

// Known only from Google: its source and every `also_in` source empty or "google".
bool google_only(const calendar::CalendarEvent& event);

// Whether an event starts within the next ten minutes (0 <= minutes_until <= 10).
bool meeting_soon(const std::vector<calendar::CalendarEvent>& events);
// 15 s while a window is in front or a meeting is soon, else 60 s.
std::chrono::seconds refresh_delay(bool window_in_front, bool soon);

// The Google connection's problem when the keyring would not hand over its token: the
// refresh answers exactly this text, and the status entry then asks for the keyring.
inline constexpr std::string_view google_keyring_problem =
    "The system keyring didn’t let Pellum read the Google connection. Unlock the keyring when it asks for your "
    "password.";

struct CalendarStatus {
  bool healthy = true;
  std::vector<config::CalendarSource> enabled_sources;
  calendar::CalendarAccess access = calendar::CalendarAccess::Unknown;
  bool google_accounts_empty = true;
  std::optional<std::string> google_problem;
};
// The status entry's text, or none when the calendar needs nothing.
std::optional<std::string> status_text(const CalendarStatus& status);

struct Section {
  std::vector<TrayCalendarEntry> entries;
  std::vector<TrayItemTitle> titles;
  std::map<std::string, calendar::CalendarEvent> events_by_key;
};
// The section's entries for `events` (in list order) seen at `now`, after the status
// entry when there is one.
Section build_section(const std::vector<calendar::CalendarEvent>& events, Clock::time_point now,
                      const std::optional<std::string>& status, desktop_state::commands::HourCycle cycle);

// The text whose change makes the pages hear `calendar-updated`.
std::string fingerprint(const std::vector<calendar::CalendarEvent>& events, bool google_problem);

struct TrayLabel {
  std::string label;  // "Standup · 25m left"
  std::string title;  // the meeting's whole title
  bool operator==(const TrayLabel&) const = default;
};
// The label of the meeting in progress, else of the next one today; none without one.
std::optional<TrayLabel> tray_label(const std::vector<calendar::CalendarEvent>& events, Clock::time_point now,
                                    desktop_state::commands::HourCycle cycle, bool google_problem);

// The events whose prompt opens now: within [-10, lead] minutes of their start, not
// ended, not dismissed, not prompted before, and not Google-only while Google has a
// problem.
std::vector<const calendar::CalendarEvent*> events_to_prompt(
    const std::vector<calendar::CalendarEvent>& events, std::int64_t lead, bool google_problem, Clock::time_point now,
    const std::function<bool(const calendar::CalendarEvent&)>& dismissed, const std::set<std::string>& prompted);

// Google's calendar-visibility rule: the settings, an event's source, its calendar id.
using CalendarVisible =
    std::function<bool(const config::CalendarConfig&, std::string_view source, std::string_view calendar_id)>;
// The events whose own calendar is shown, or that also sit in a shown calendar of an
// enabled source.
std::vector<calendar::CalendarEvent> visible_events(const std::vector<calendar::CalendarEvent>& events,
                                                    const config::CalendarConfig& section,
                                                    const CalendarVisible& visible);

// ---- One run ----

struct TrayCalendarServices {
  // The settings file as loaded now, and whether it loaded without a problem.
  std::function<config::Config()> load_config;
  std::function<bool()> config_healthy;
  // Development builds read "debug-calendar-fixture.json" in `data_dir` first.
  bool development = false;
  std::filesystem::path data_dir;
  // Where the meetings reminded of are kept between runs; empty: for this run only.
  std::filesystem::path reminded_file;
  // The Google connection's refresh (forced or when due): its problem text, if any.
  std::function<std::optional<std::string>(bool forced)> refresh_google;
  // The enabled sources' events for the coming minutes, and whether all were read.
  std::function<calendar::UpcomingRead(std::uint32_t minutes)> read_upcoming;
  std::function<calendar::CalendarAccess()> calendar_access;
  CalendarVisible calendar_visible;
  // Closes open meeting prompts whose meeting is gone or changed.
  std::function<void(const std::vector<calendar::CalendarEvent>&)> withdraw_changed_reminder;
  // Whether the user dismissed this event's reminder.
  std::function<bool(const calendar::CalendarEvent&)> reminder_dismissed;
  // Opens the meeting prompt for the event, calling `shown` once its window is on
  // screen; a prompt that does not open (a recording runs, its window could not be made)
  // never calls it, and the meeting stays due.
  std::function<void(const calendar::CalendarEvent&, std::function<void()> shown)> show_meeting_prompt;
  // The Google calendar state's stored check time.
  std::function<std::optional<std::string>()> google_checked_at;
  // The tray's label and next-meeting title; the tray then recomposes its title.
  std::function<void(const std::optional<TrayLabel>&)> set_tray_label;
  // Replaces the tray menu's calendar section (from `section_position`).
  std::function<void(const std::vector<TrayCalendarEntry>&)> set_section;
  // On the main thread: gives the item at `position`, when it opens a submenu, `text`.
  std::function<void(std::size_t position, const std::string& text)> retitle_submenu;
  // The tray's update item refreshes its age text.
  std::function<void()> refresh_update_item;
  // Whether the main window or the popover is in front.
  std::function<bool()> window_in_front;
  std::function<desktop_state::commands::HourCycle()> hour_cycle = desktop_state::commands::locale_hour_cycle;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// One run of the section; answers the delay before the next.
std::chrono::nanoseconds tray_calendar_section(desktop_state::Shell& shell,
                                               desktop_state::Guarded<TrayCalendarState>& state,
                                               const TrayCalendarServices& services, bool forced);

}  // namespace orvane::desktop_calendar::main

namespace orvane::desktop_calendar::commands {

// Posts one job to the main thread that gives each row's item its one-line title (the
// title, " · ", the second line); nothing for no rows.
void queue_tray_item_title(desktop_state::Shell& shell, std::vector<main::TrayItemTitle> rows,
                           std::function<void(std::size_t position, const std::string& text)> retitle);

}  // namespace orvane::desktop_calendar::commands
