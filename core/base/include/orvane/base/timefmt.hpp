// Wall-clock times as text. libstdc++ 12 has neither a time-zone database nor
// chrono::parse, so local time comes from localtime_r and its tm_gmtoff, and the
// RFC 3339 form is written (and later read) here. `DateTime` is the value both
// directions share: a calendar date and time together with its UTC offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/timefmt_error.hpp"

namespace orvane::base::timefmt {

using Clock = std::chrono::system_clock;

struct DateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 0..60 (a leap second when a reader meets one)
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC, a whole number of minutes

  bool operator==(const DateTime&) const = default;
};

// The instant in the process's local time zone (TZ, else /etc/localtime).
DateTime to_local(Clock::time_point t);
// The instant in UTC.
DateTime to_utc(Clock::time_point t);

// "2025-03-04T09:15:27.118203+01:00": the fraction in 3, 6 or 9 digits, the fewest
// that show every non-zero digit, and none at all on a whole second; a zero offset
// is "+00:00", never "Z".
std::string format_rfc3339(const DateTime& dt);
// The same, with "Z" for a zero offset, as the files that follow serde's form write it.
std::string format_rfc3339_z(const DateTime& dt);

// "20250304-091527", the stamp in the names of kept copies of unusable files.
std::string format_stamp(const DateTime& dt);

// Reads an RFC 3339 date and time with its offset: "2025-03-04T09:15:27.118+01:00",
// with 'T', 't' or a space between date and time and 'Z' or 'z' for UTC. Fraction
// digits past the ninth are read and dropped. A failure names the first field that
// failed.
std::expected<DateTime, TimeParseError> parse_rfc3339(std::string_view text);

// A date and time as people write one in a file of their own, its zone as they wrote
// it: "2026-09-25 10:00:00 +05:30", "2026-09-25T10:00+0530", "2026-09-25 10:00 PDT".
struct WrittenTime {
  enum class Zone : std::uint8_t { none, placed, unplaced };
  DateTime time;         // the wall time as written; its offset is the zone's when placed
  Zone zone = Zone::none;
  std::string unplaced;  // the zone text when the reader could not place it
  // The weekday written before the date ("Tue, 28 Sep 2026") when the date falls on
  // another day; empty when it agrees or none was written.
  std::string contradicted_weekday;
};

// The date ("YYYY-MM-DD"; "21 September 2026", "Sep 21, 2026", either after a weekday
// as a mail header writes it; "28/09/2026" when the day above 12 shows the order, or
// "28.09.2026"), 'T' or blanks (a comma, "at" or "@" among them), the time (one or two
// hour digits, minutes, optional seconds and fraction, "am"/"pm"; "24:00" is the next
// day's start), then optionally blanks and the zone: an offset ("+05:30", "+0530",
// "+05"), "Z", "UT", "UTC" or "GMT" alone or before an offset ("GMT+2"), a North-American
// abbreviation at its fixed offset (EST, EDT, CST, CDT, MST, MDT, PST, PDT, AKST, AKDT,
// HST), in any case, in parentheses or not, a zone database name ("Europe/Berlin") at
// the offset in force then, or an offset followed by a mail header's "(comment)". One
// other word after the time is a zone the reader cannot place: `unplaced` carries it.
// None when the text is not one of these whole: nothing is read in part.
std::optional<WrittenTime> read_written_time(std::string_view text);

// Reads a local wall-clock minute, "2025-03-04 09:15" (%Y-%m-%d %H:%M), in the
// process's time zone. A minute the clock skipped (spring forward) gives none; a
// minute it showed twice (fall back) gives the earlier instant. The result carries
// the offset in force at that instant.
std::optional<DateTime> parse_local_minute(std::string_view text);

// Seconds since the Unix epoch of the instant `dt` names, fraction dropped. A leap
// second (:60) is the first instant of the next minute.
std::int64_t unix_seconds(const DateTime& dt);

// The instant `dt` names, saturated at the clock's range (years 1678 to 2262).
Clock::time_point to_time_point(const DateTime& dt);

// An instant given in whole seconds since the epoch, in the local time zone: the
// whole range of years a note may name, not only the clock's.
DateTime local_from_unix(std::int64_t unix_seconds, std::uint32_t nanosecond = 0);

// The same instant in the process's local time zone.
DateTime to_local(const DateTime& dt);

// ---- Durations as text ------------------------------------------------------------

// Runs of digits each followed by "h", "m" or "s" ("1h 30m", "90s"), anything between
// them skipped; a run before any other character, or past `ceiling`, counts for
// nothing. The sum in seconds saturates at `ceiling`; none when it is 0.
std::optional<std::uint64_t> read_unit_duration(std::string_view text, std::uint64_t ceiling = UINT64_MAX);

// The clock form of a duration, "mm:ss" or "hh:mm:ss", as each format writes it.
struct ClockForm {
  enum class Plus : std::uint8_t { never, every_part };
  std::size_t min_parts = 2;
  std::size_t max_parts = 3;
  Plus plus = Plus::never;              // one "+" allowed before a part's digits
  std::size_t max_digits = 0;           // per part, the "+" not counted; 0: any that fit 64 bits
  std::size_t later_part_width = 0;     // exact characters of each part after the first; 0: any
  bool later_parts_below_60 = false;    // minutes and seconds after the first part
  bool saturate = false;                // a total past 64 bits is the largest, not wrapped
};

// Seconds of a clock text whose every part is decimal digits, read by `form`; none for
// any other text. The total is `part * 60 + next` in 64-bit unsigned arithmetic
// (saturating with `form.saturate`).
std::optional<std::uint64_t> read_clock_duration(std::string_view text, const ClockForm& form = {});

// Seconds of a clock text whose parts are non-negative decimal numbers ("1:02:03.5", or
// "90.25" when `form.min_parts` is 1), read by `form`: its "+", its part counts and its
// limit on later parts (each below 60); its digit counts, widths and saturation do not
// apply. None for any other text, a part that is not finite included.
std::optional<double> read_clock_seconds(std::string_view text, const ClockForm& form = {});

// The forms people write in a duration field: the clock form ("45:30", "+5:+07", read
// with a "+" before any part and saturating), or hours, minutes and seconds, each a
// number and then a word that starts with h, m or s, in that order ("1h 30m", "2 hours",
// "42 min"). The total saturates at 64 bits; 0 for anything else.
std::uint64_t read_written_duration(std::string_view text);

inline std::string rfc3339_local(Clock::time_point t) { return format_rfc3339(to_local(t)); }
inline std::string rfc3339_now() { return rfc3339_local(Clock::now()); }
inline std::string local_stamp_now() { return format_stamp(to_local(Clock::now())); }

}  // namespace orvane::base::timefmt
