// Dating an imported note from its own text: a `date` value, the rest of a "Date:"
// line, a date written in the file name with a time of day beside it. Each reader gives
// a local date-time "YYYY-MM-DDTHH:MM:SS" without a zone, 00:00:00 when no time reads,
// or nothing. Positions are byte offsets into UTF-8 text; one that is not on a
// character boundary reads nothing. Pure functions, base only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::note::markdown {

struct TimeOfDay {
  std::uint32_t hour = 0;    // 0..23
  std::uint32_t minute = 0;  // 0..59
  std::uint32_t second = 0;  // 0..59
  bool operator==(const TimeOfDay&) const = default;
};

// HHMM, HH:MM, HH-MM or HH:MM:SS at the start of `slice`; what follows is ignored.
std::optional<TimeOfDay> parse_time_of_day(std::string_view slice);

// A front-matter `date` value or the rest of a "Date:" line: quotes and blanks around
// it are dropped, "YYYY-MM-DD" must open it, a time may follow after blanks, "@" or "T".
std::optional<std::string> parse_date_text(std::string_view value);

// A "YYYY-MM-DD" date starting at byte `at` of a file name, with the time beside it.
std::optional<std::string> dashed_date_at(std::string_view name, std::size_t at);
// A "YYYYMMDD" date of the years 1900-2099 starting at byte `at`, with the time beside it.
std::optional<std::string> compact_date_at(std::string_view name, std::size_t at);

// The time of day right after the date at [date_start, date_end) (one separator of
// " -T_" skipped), else right before it.
std::optional<TimeOfDay> time_beside_date(std::string_view name, std::size_t date_start, std::size_t date_end);

}  // namespace orvane::note::markdown
