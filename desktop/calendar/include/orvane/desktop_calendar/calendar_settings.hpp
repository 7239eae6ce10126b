// The calendar settings the pages change: which sources feed the calendar, which one is
// the provider, which calendars are shown and whether meetings are reminded of. Each
// change holds the Google settings lock from the load to the last invalidation, loads
// the settings strictly (a file that does not load is left as it is and the change is
// refused), saves them, then moves the settings generation and drops what the change
// made wrong. Also the rule that decides whether an event's calendar is shown.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/account_sections.hpp"
#include "orvane/desktop_calendar/calendar_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar::google_calendar {

inline constexpr std::string_view choose_calendar_source = "Choose Google Calendar or the system calendar.";
inline constexpr std::string_view sources_save_failed = "Could not save the calendar sources.";
inline constexpr std::string_view provider_save_failed = "Could not save the calendar provider.";
inline constexpr std::string_view selection_save_failed = "Could not save the calendar selection.";

// "google" or "macos" around white space; none for any other word.
std::optional<config::CalendarSource> source_word(std::string_view text);

// The folder of iCalendar files the system calendar reads on this platform
// (pellum-calsnap's): "calendars" in the data directory, whether or not it exists.
std::filesystem::path system_calendars_folder();

// Turns one source on (at the end of the list) or off. Google's change moves the
// generation; turning Google off also empties its events, its state and the saved feed.
// Turning the system calendar on makes its folder (owner-only) when it is missing, so
// there is a place to put calendars; a folder that cannot be made is said on standard
// error and the switch still turns.
std::expected<void, CalendarError> set_calendar_sources(const desktop_state::Settings& settings,
                                                        std::string_view source, bool enabled);

// Makes `provider` the only source; the empty text turns every source off. The Google
// events and the saved feed are dropped, the state is kept for the next read to redo.
std::expected<void, CalendarError> set_calendar_provider(const desktop_state::Settings& settings,
                                                         std::string_view provider);

// The calendars of one source that are shown; none shows all of that source's.
std::expected<void, CalendarError> set_visible_calendars(const desktop_state::Settings& settings,
                                                         std::string_view source,
                                                         std::optional<std::vector<std::string>> calendar_ids);

// Whether an event of `source` in the calendar `calendar_id` is shown: never while its
// source is off, never outside a selection made for its source, and a Google calendar
// only while the account its key names is connected.
bool is_calendar_visible(const config::CalendarConfig& settings, std::string_view source,
                         std::string_view calendar_id);

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar::commands {

// The reminder switch, and the calendars shown in the sources in force when a selection
// is given; nothing else of the calendar section changes, so a switch turned off writes
// that switch alone. "Could not save {}" with the cause when the settings do not load or
// save.
std::expected<void, google_calendar::CalendarError> set_calendar_preferences(
    const desktop_state::Settings& settings, std::optional<std::vector<std::string>> selected_calendar_ids,
    bool reminder_enabled);

}  // namespace orvane::desktop_calendar::commands
