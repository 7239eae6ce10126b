// One Google refresh: every calendar of every connected account and the events of the
// chosen ones, fetched without a lock held, then committed at once under the settings
// lock when the settings did not change meanwhile: the calendar store's Google events,
// the state, and the saved feed. A failure keeps the last known data, records its text
// and, for the first three in a row, asks for a quick retry.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvane/desktop/google_calendar_state.hpp"

namespace orvane::desktop::google_calendar {

inline constexpr std::string_view refresh_commit_failed = "Could not update Google Calendar.";
inline constexpr std::string_view settings_changed_during_refresh = "Calendar settings changed during the update.";

// Blocking. Only `shared_refresh` calls it, so one runs per generation. Unless `force`,
// a fresh outcome is answered without a request.
Outcome refresh_google_calendar(std::uint64_t generation, bool force);

}  // namespace orvane::desktop::google_calendar
