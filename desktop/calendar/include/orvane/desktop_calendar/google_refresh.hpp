// One Google refresh: every calendar of every connected account and the events of the
// chosen ones, fetched without a lock held, then committed at once under the settings
// lock when the settings did not change meanwhile: the calendar store's Google events,
// the state, and the saved feed. A failure keeps the last known data, records its text
// and, for the first three in a row, asks for a quick retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_refresh_loop.hpp"

namespace orvane::desktop_calendar::google_calendar {

inline constexpr std::string_view refresh_commit_failed = "Could not update Google Calendar.";
inline constexpr std::string_view settings_changed_during_refresh = "Calendar settings changed during the update.";

// Requests in flight at once in each stage of a refresh.
inline constexpr std::size_t parallel_requests = 6;

// Blocking. Only `shared_refresh` calls it, so one runs per generation. Unless `force`,
// a fresh outcome is answered without a request.
Outcome refresh_google_calendar(const desktop_state::Settings& settings, std::uint64_t generation, bool force);

// The services the quick retry goes through, given by the program at start; until then
// a failed refresh schedules none.
void set_refresh_services(std::function<GoogleRefreshServices()> provider);

// The quick retry after the failure that made `failures` in a row: 2, 5 and 15 s after
// the first three. None after more (the freshness rule and the refresh loop take over),
// for the keyring's refusal (the user must allow access first), or while Google's
// back-off runs (it decides when to ask again).
std::optional<std::chrono::seconds> quick_retry_delay(std::uint32_t failures, std::string_view error,
                                                      bool backoff_active);

// A calendar-list entry's `backgroundColor` when it is "#" and six hexadecimal digits.
std::optional<std::string> calendar_color(const json::Json& entry);

}  // namespace orvane::desktop_calendar::google_calendar
