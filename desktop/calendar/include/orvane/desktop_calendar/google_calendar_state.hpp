// What the desktop knows about its Google calendars between refreshes: the calendars of
// the last good refresh (or of the saved feed, then marked stale), when Google was last
// asked and what it answered, and the rules built on that: whether the last answer is
// still fresh, whether a refresh is under way or due, the status of both calendar
// sources for the windows, and the one refresh of a settings generation every caller
// joins. The Google events themselves live in the calendar store.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/calendar/system_calendar.hpp"
#include "orvane/config/account_sections.hpp"
#include "orvane/desktop_calendar/google_backoff.hpp"
#include "orvane/desktop_calendar/google_calendar_feed.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar::google_calendar {

struct GoogleCalendarState {
  // {id: "<account>::<calendar>", title, account: the account's e-mail, color: "#rrggbb" or null}
  std::vector<json::Json> calendars;
  std::optional<std::string> last_updated;  // RFC 3339 UTC: the last good refresh, or the feed's save
  std::optional<std::string> error;         // the last refresh's failure
  std::optional<std::string> checked_at;    // RFC 3339 UTC: when Google was last found up to date
  std::optional<Monotonic::time_point> attempted_at;
  std::optional<Monotonic::time_point> succeeded_at;
  std::uint32_t failures = 0;  // consecutive, saturating
  bool stale = false;          // the calendars are the saved feed's; no refresh succeeded since
};

// The process's state with its lock held; a C++ mutex is never poisoned, so taking it
// cannot fail.
struct LockedState {
  std::unique_lock<std::mutex> lock;
  GoogleCalendarState& state;
};
LockedState lock_feed_state();
GoogleCalendarState state_copy();

// A failure text; none is a success, or nothing to do.
using Outcome = std::optional<std::string>;

// The last refresh's outcome while it is fresh: 75 s after a success; after failures
// 1, 2, 3 and more 2, 5, 15 and 45 s. None when nothing was attempted since the last
// settings change, or the time has passed.
std::optional<Outcome> fresh_google_outcome();
// The same rule for a given state at `now`.
std::optional<Outcome> fresh_outcome(const GoogleCalendarState& state, Monotonic::time_point now);
// A refresh is running, or a quick retry is due (failures 1 to 3, not the keyring's).
bool refresh_pending(const GoogleCalendarState& state);
std::optional<std::string> last_google_error();
std::optional<std::string> google_checked_at();

// data directory / "calendar-cache.json".
std::filesystem::path calendar_cache_path();
// Restores the saved feed once per process, unless a refresh already succeeded; later
// calls and concurrent first callers wait for that one run and do nothing more. It
// takes the settings lock: never call it holding that lock.
void ensure_cache_loaded(const desktop_state::Settings& settings);
// The restore itself: the saved feed, when it matches the settings, becomes the state
// (stale) and the calendar store's Google events, unless a refresh already succeeded.
void load_calendar_cache(const desktop_state::Settings& settings);

// One read of the system calendar: its calendars (empty when the events did not read),
// the events of the next 48 hours or why not, when, and the access granted.
struct MacosSnapshot {
  std::vector<calendar::SystemCalendar> calendars;
  std::expected<std::vector<calendar::CalendarEvent>, calendar::MacosReadError> upcoming;
  TimePoint taken_at;
  calendar::CalendarAccess access = calendar::CalendarAccess::Unknown;
};
// Blocks on the calendar helper for up to seconds.
MacosSnapshot macos_snapshot();

// The `sources` list of the calendar record: the Google entry, then the system
// calendar's, each with its state, connection, error and accounts.
json::Json source_statuses(const config::CalendarConfig& settings, const GoogleCalendarState& state,
                           const MacosSnapshot* snapshot, bool platform_read_running, bool config_invalid,
                           const std::vector<calendar::CalendarEvent>& merged);
// The calendar with `source` ("google" or "macos") and whether the selection shows it.
json::Json decorate_calendar(std::string_view source, const config::CalendarConfig& settings, json::Json calendar);
// The setup row's short text about Google Calendar; none when all is well or Google is
// off. It takes the state lock, as `fresh_google_outcome`, `last_google_error` and
// `google_checked_at` do: never call them holding `lock_feed_state`.
std::optional<std::string> calendar_access_status(const config::CalendarConfig& settings);

// The record's `updating` becomes true when it is, or when an enabled source updates.
void roll_up_updating(json::Json& record);

// The Google refresh of the current settings generation: joined when one runs (the
// force flag of a joiner is not used), else started on a thread of its own that runs to
// its end whoever waits, reading through `settings`. `started` tells the caller it
// began it.
struct SharedRefresh {
  std::shared_future<Outcome> outcome;
  bool started = false;
};
SharedRefresh shared_refresh(std::shared_ptr<const desktop_state::Settings> settings, bool force);

// The text map the change look keeps from one pass to the next, for one generation:
// a get for another generation answers an empty map, a put for an old one is dropped.
std::map<std::string, std::string> generation_map_get(std::uint64_t generation);
void generation_map_put(std::uint64_t generation, std::map<std::string, std::string> map);

}  // namespace orvane::desktop_calendar::google_calendar
