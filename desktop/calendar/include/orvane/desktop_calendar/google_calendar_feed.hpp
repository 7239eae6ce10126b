// The Google Calendar feed kept across restarts: saved after each good refresh, restored
// once per process when it still matches the settings, so the tray and the windows show
// the coming meetings before the first new refresh has finished.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/google_calendar_feed.hpp"
#include "orvane/config/account_sections.hpp"

namespace orvane::desktop_calendar::google_calendar {

using TimePoint = base::timefmt::Clock::time_point;

// The accounts a feed is fetched for: the connected Google accounts' ids, in the
// settings' order.
std::vector<std::string> connected_accounts(const config::CalendarConfig& settings);

// Saves what a refresh fetched (version 1, saved now in UTC). A failure leaves the
// previous file and is printed to standard error; the refresh still succeeds.
void save_feed(const std::filesystem::path& file, std::vector<std::string> accounts,
               std::optional<std::vector<std::string>> selection, std::vector<json::Json> calendars,
               std::vector<calendar::CalendarEvent> events, TimePoint now);

// What a feed gives back: the events that have not ended and start within 48 hours of
// `now`, the calendars as saved, and when it was saved.
struct RestoredFeed {
  std::vector<calendar::CalendarEvent> events;
  std::vector<json::Json> calendars;
  std::string saved_at;
};

// The feed when version, time, accounts and selection all match (in that order).
std::optional<RestoredFeed> usable_feed(const calendar::SavedFeed& feed, const config::CalendarConfig& settings,
                                        TimePoint now);

// Reads the file (a damaged one is kept aside) and checks it; none when Google is not
// among the enabled sources or no Google account is connected.
std::optional<RestoredFeed> restore_feed(const std::filesystem::path& file, const config::CalendarConfig& settings,
                                         TimePoint now);

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar::calendar_feed {

// The events a Google refresh and the saved feed keep at `at`: not ended (`at` before
// the end) and starting no later than 48 hours after `at`; a start or end that does not
// read as an RFC 3339 time keeps nothing.
bool in_event_window(const calendar::CalendarEvent& event, google_calendar::TimePoint at);

}  // namespace orvane::desktop_calendar::calendar_feed
