// The short time texts of the tray's calendar section and the capture status: clock
// times in the user's 12- or 24-hour style, day labels, countdowns and elapsed times,
// in the interface's language. The countdown is the pages' `PellumDuration.countdown`
// in C++ (in English both pass desktop/ui/contracts/duration-cases.json; in another
// language it reads from the pages' catalogs), and clock times use a plain space before
// AM/PM, as the pages do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/base/timefmt.hpp"

namespace orvane::desktop_state::commands {

enum class HourCycle { h12, h23 };

// "h12" or "h23", the answer of `cmd_clock_hour_cycle`.
std::string_view hour_cycle_name(HourCycle cycle);

// The hour cycle a date pattern shows: 12-hour when an unquoted day-period field (`a`,
// `b` or `B`) appears, 24-hour otherwise; an empty pattern (no answer) is 12-hour.
HourCycle hour_cycle_of_pattern(std::string_view pattern);

// ICU's best pattern for the skeleton "j" in `locale` (an ICU or POSIX locale name,
// "de_DE.UTF-8"); empty when ICU has none.
std::string skeleton_j_pattern(std::string_view locale);

// The locale that governs times: LC_ALL, else LC_TIME, else LANG, as POSIX orders them;
// "C" when none is set.
std::string time_locale_from_environment();

// The user's clock style, from the time locale.
HourCycle locale_hour_cycle();

// 24-hour "09:05"; 12-hour "9:05 AM", midnight "12:30 AM", noon "12:00 PM"; in another
// language its 12-hour clock with the part of the day in its words ("9:05 da manhã").
std::string format_clock_time(const base::timefmt::DateTime& local, HourCycle cycle);
// The instant in local time.
std::string format_clock_time(base::timefmt::Clock::time_point time, HourCycle cycle);

// "Today", "Tomorrow", the weekday ("Wed") two to six days ahead, else month and day
// ("Mar 4", past days too); a space; the clock time. Local dates decide; each part is
// in the interface's language.
std::string format_event_day(base::timefmt::Clock::time_point event, base::timefmt::Clock::time_point now,
                             HourCycle cycle);

// Elapsed time: "0:59", "59:59", "1:00:00".
std::string format_duration(std::uint64_t seconds);

// A countdown in whole minutes rounded up: "now" (not `left`, a minute or less), "in 25
// min", "in 1h 5m", "25 min left", at least one minute when `left`; compact writes "25m".
std::string format_time_left(std::int64_t seconds, bool left, bool compact);

}  // namespace orvane::desktop_state::commands
