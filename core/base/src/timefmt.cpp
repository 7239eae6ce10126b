#include "orvane/base/timefmt.hpp"

#include <fmt/core.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ratio>
#include <type_traits>
#include <utility>

#include "orvane/base/text/ascii.hpp"

namespace orvane::base::timefmt {

namespace {

DateTime from_tm(const std::tm& tm, std::uint32_t nanosecond, int offset_seconds) {
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec,         nanosecond,     offset_seconds};
}

// Fewest of 3, 6 or 9 digits that keep every non-zero digit; nothing on a whole second.
std::string fraction(std::uint32_t ns) {
  if (ns == 0) return {};
  if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
  return fmt::format(".{:09}", ns);
}

}  // namespace

DateTime local_from_unix(std::int64_t unix_seconds, std::uint32_t nanosecond) {
  const auto tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  long offset = 0;
  const bool known = localtime_r(&tt, &tm) != nullptr;
  if (known) offset = tm.tm_gmtoff;
  // RFC 3339 offsets carry no seconds, yet old local-mean-time zones have them
  // (+00:19:32). Round the offset to a minute and derive the wall time from the
  // rounded offset, so the text still names the same instant.
  const long rounded = std::lround(static_cast<double>(offset) / 60.0) * 60;
  if (!known || rounded != offset) {
    const std::time_t shifted = tt + rounded;
    gmtime_r(&shifted, &tm);
  }
  return from_tm(tm, nanosecond, static_cast<int>(rounded));
}

// Whole seconds and the nanoseconds after them, counted in the clock's own unit: taking
// the floored seconds back to nanoseconds would overflow at the clock's earliest
// instant, where a date before 1678 is held.
namespace {
std::pair<std::int64_t, std::uint32_t> split_seconds(Clock::time_point t) {
  static_assert(std::is_same_v<Clock::duration::period, std::nano>);
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t secs = count / 1'000'000'000;
  std::int64_t ns = count % 1'000'000'000;
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  return {secs, static_cast<std::uint32_t>(ns)};
}
}  // namespace

DateTime to_local(Clock::time_point t) {
  const auto [secs, ns] = split_seconds(t);
  return local_from_unix(secs, ns);
}

DateTime to_local(const DateTime& dt) { return local_from_unix(unix_seconds(dt), dt.nanosecond); }

DateTime to_utc(Clock::time_point t) {
  const auto [secs, ns] = split_seconds(t);
  const std::time_t tt = secs;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return from_tm(tm, ns, 0);
}

std::string format_rfc3339(const DateTime& dt) {
  const int minutes = std::abs(dt.offset_seconds) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", dt.year, dt.month,
                     dt.day, dt.hour, dt.minute, dt.second, fraction(dt.nanosecond),
                     dt.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string format_rfc3339_z(const DateTime& dt) {
  std::string text = format_rfc3339(dt);
  if (dt.offset_seconds == 0) text.replace(text.size() - 6, 6, "Z");
  return text;
}

std::string format_stamp(const DateTime& dt) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", dt.year, dt.month, dt.day, dt.hour,
                     dt.minute, dt.second);
}

namespace {

constexpr TimeParseError invalid = TimeParseError::InvalidCharacters{};
constexpr TimeParseError too_short = TimeParseError::PrematureEnd{};
constexpr TimeParseError out_of_range = TimeParseError::OutOfRange{};

// Walks the text field by field; the first field that fails names the failure.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::expected<int, TimeParseError> digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at_) {
      if (at_ == text_.size()) return std::unexpected(too_short);
      const char c = text_[at_];
      if (c < '0' || c > '9') return std::unexpected(invalid);
      value = value * 10 + (c - '0');
    }
    return value;
  }

  std::expected<int, TimeParseError> field(std::size_t count, int min, int max) {
    auto v = digits(count);
    if (v && (*v < min || *v > max)) return std::unexpected(out_of_range);
    return v;
  }

  std::expected<char, TimeParseError> one_of(std::string_view accepted) {
    if (at_ == text_.size()) return std::unexpected(too_short);
    const char c = text_[at_];
    if (accepted.find(c) == std::string_view::npos) return std::unexpected(invalid);
    ++at_;
    return c;
  }

  // Nanoseconds of ".ddd…"; none when no '.' follows.
  std::expected<std::uint32_t, TimeParseError> fraction() {
    if (at_ == text_.size() || text_[at_] != '.') return 0;
    ++at_;
    std::uint32_t ns = 0;
    std::size_t count = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (count++ < 9) ns = ns * 10 + static_cast<std::uint32_t>(text_[at_] - '0');
      ++at_;
    }
    if (count == 0) return std::unexpected(at_ == text_.size() ? too_short : invalid);
    for (; count < 9; ++count) ns *= 10;
    return ns;
  }

  bool done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::expected<int, TimeParseError> parse_offset(Scanner& s) {
  auto sign = s.one_of("Zz+-");
  if (!sign) return std::unexpected(sign.error());
  if (*sign == 'Z' || *sign == 'z') return 0;
  auto hours = s.field(2, 0, 23);
  if (!hours) return std::unexpected(hours.error());
  if (auto colon = s.one_of(":"); !colon) return std::unexpected(colon.error());
  auto minutes = s.field(2, 0, 59);
  if (!minutes) return std::unexpected(minutes.error());
  const int seconds = (*hours * 60 + *minutes) * 60;
  return *sign == '-' ? -seconds : seconds;
}

std::expected<DateTime, TimeParseError> scan_rfc3339(std::string_view text) {
  Scanner s(text);
  DateTime dt;
  // Each step reads one field and stops at the first that fails.
  auto take = [](auto got, auto& into) -> std::optional<TimeParseError> {
    if (!got) return got.error();
    into = *got;
    return std::nullopt;
  };
  char sep = 0;
  if (auto e = take(s.digits(4), dt.year)) return std::unexpected(*e);
  if (auto e = take(s.one_of("-"), sep)) return std::unexpected(*e);
  if (auto e = take(s.field(2, 1, 12), dt.month)) return std::unexpected(*e);
  if (auto e = take(s.one_of("-"), sep)) return std::unexpected(*e);
  if (auto e = take(s.field(2, 1, 31), dt.day)) return std::unexpected(*e);
  if (auto e = take(s.one_of("Tt "), sep)) return std::unexpected(*e);
  if (auto e = take(s.field(2, 0, 23), dt.hour)) return std::unexpected(*e);
  if (auto e = take(s.one_of(":"), sep)) return std::unexpected(*e);
  if (auto e = take(s.field(2, 0, 59), dt.minute)) return std::unexpected(*e);
  if (auto e = take(s.one_of(":"), sep)) return std::unexpected(*e);
  if (auto e = take(s.field(2, 0, 60), dt.second)) return std::unexpected(*e);
  if (auto e = take(s.fraction(), dt.nanosecond)) return std::unexpected(*e);
  if (auto e = take(parse_offset(s), dt.offset_seconds)) return std::unexpected(*e);
  if (!s.done()) return std::unexpected(TimeParseError::TrailingInput{});
  if (dt.day > days_in_month(dt.year, dt.month)) return std::unexpected(out_of_range);
  return dt;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at the front of `s`, taken off it; none (and `s` untouched) otherwise.
std::optional<int> take_digits(std::string_view& s, std::size_t count) {
  if (s.size() < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!ascii_digit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  s.remove_prefix(count);
  return value;
}

bool equals_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upper[i]) return false;
  }
  return true;
}

// "+05:30", "+0530", "+05", "+5", "-03:00": seconds east of UTC, the whole text read.
std::optional<int> written_offset(std::string_view s) {
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return std::nullopt;
  const int sign = s.front() == '-' ? -1 : 1;
  s.remove_prefix(1);
  std::size_t hour_digits = 0;
  while (hour_digits < s.size() && hour_digits < 4 && ascii_digit(s[hour_digits])) ++hour_digits;
  int hours = 0, minutes = 0;
  if (hour_digits == 4 || hour_digits == 3) {
    // "0530": hours and minutes run together; "530" is not a form anyone writes.
    if (hour_digits == 3 || s.size() != 4) return std::nullopt;
    hours = *take_digits(s, 2);
    minutes = *take_digits(s, 2);
  } else if (hour_digits == 1 || hour_digits == 2) {
    hours = *take_digits(s, hour_digits);
    if (s.starts_with(':')) {
      s.remove_prefix(1);
      const auto m = take_digits(s, 2);
      if (!m) return std::nullopt;
      minutes = *m;
    }
    if (!s.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 60 + minutes) * 60;
}

// Seconds east of UTC of a zone as people write it, or none.
std::optional<int> written_zone(std::string_view zone) {
  static constexpr std::pair<std::string_view, int> abbreviations[] = {
      {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7},  {"MDT", -6},
      {"PST", -8}, {"PDT", -7}, {"AKST", -9}, {"AKDT", -8}, {"HST", -10}};
  if (zone.size() > 2 && zone.front() == '(' && zone.back() == ')') zone = zone.substr(1, zone.size() - 2);
  // "UT" is RFC 5322's name for universal time, beside "GMT".
  if (equals_upper(zone, "Z") || equals_upper(zone, "UT")) return 0;
  for (std::string_view utc : {"UTC", "GMT"}) {
    if (zone.size() < utc.size() || !equals_upper(zone.substr(0, utc.size()), utc)) continue;
    const std::string_view rest = zone.substr(utc.size());
    if (rest.empty()) return 0;
    return written_offset(rest);
  }
  for (const auto& [name, hours] : abbreviations)
    if (equals_upper(zone, name)) return hours * 3600;
  return written_offset(zone);
}

// Seconds east of UTC that the zone database gives an "Area/City" zone at this wall
// time, daylight saving included; none for a name it does not hold.
std::optional<int> zone_database_offset(std::string_view name, const DateTime& wall) {
  if (name.find('/') == std::string_view::npos || name.size() > 64) return std::nullopt;
  const icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  UErrorCode status = U_ZERO_ERROR;
  UBool system = false;
  UChar canonical[128];
  ucal_getCanonicalTimeZoneID(id.getBuffer(), id.length(), canonical, 128, &system, &status);
  if (U_FAILURE(status) || !system) return std::nullopt;
  UCalendar* calendar = ucal_open(id.getBuffer(), id.length(), "en_US_POSIX", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) return std::nullopt;
  ucal_setDateTime(calendar, wall.year, wall.month - 1, wall.day, wall.hour, wall.minute, std::min(wall.second, 59),
                   &status);
  const int32_t zone = ucal_get(calendar, UCAL_ZONE_OFFSET, &status);
  const int32_t daylight = ucal_get(calendar, UCAL_DST_OFFSET, &status);
  ucal_close(calendar);
  if (U_FAILURE(status)) return std::nullopt;
  return (zone + daylight) / 1000;
}

bool skip_blanks(std::string_view& s) {
  const std::size_t before = s.size();
  s = s.substr(std::min(s.find_first_not_of(" \t"), s.size()));
  return s.size() != before;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The letters at the front of `s`, taken off it.
std::string_view take_word(std::string_view& s) {
  std::size_t end = 0;
  while (end < s.size() && ascii_letter(s[end])) ++end;
  const std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

// One or two digits at the front of `s`, taken off it.
std::optional<int> take_day_digits(std::string_view& s) {
  if (auto two = take_digits(s, 2)) return two;
  return take_digits(s, 1);
}

// "Sep", "sept", "September", in any case: the month's number.
std::optional<int> month_named(std::string_view word) {
  static constexpr std::string_view months[] = {"january", "february", "march",     "april",   "may",      "june",
                                                "july",    "august",   "september", "october", "november", "december"};
  if (word.size() < 3) return std::nullopt;
  for (int i = 0; i < 12; ++i) {
    const std::string_view name = months[i];
    if (word.size() > name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size(); ++k)
      if ((word[k] | 0x20) != name[k]) same = false;
    // "Sept" is the one four-letter form; others are three letters or the whole name.
    if (same && (word.size() == 3 || word.size() == name.size() || (i == 8 && word.size() == 4))) return i + 1;
  }
  return std::nullopt;
}

// The day of the week a word names, 0 for Sunday to 6 for Saturday.
std::optional<unsigned> weekday_named(std::string_view word) {
  static constexpr std::string_view days[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  for (unsigned i = 0; i < 7; ++i) {
    const std::string_view name = days[i];
    if (word.size() != 3 && word.size() != name.size()) continue;
    bool same = word.size() <= name.size();
    for (std::size_t k = 0; same && k < word.size(); ++k) same = (word[k] | 0x20) == name[k];
    if (same) return i;
  }
  return std::nullopt;
}

struct WrittenDay {
  int year = 0, month = 0, day = 0;
  bool iso = false;  // "YYYY-MM-DD", which a 'T' may follow
  std::string_view weekday;  // the weekday written before it, when it is not the date's
};

bool real_day(const WrittenDay& d) { return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month); }

// "28/09/2026" or "28.09.2026": the day first with dots; with slashes the order a day
// above 12 shows, and none when both read as a month and differ ("03/04/2026").
std::optional<WrittenDay> numeric_day(std::string_view& s) {
  std::string_view rest = s;
  const auto first = take_day_digits(rest);
  if (!first || rest.empty() || (rest.front() != '/' && rest.front() != '.')) return std::nullopt;
  const char mark = rest.front();
  rest.remove_prefix(1);
  const auto second = take_day_digits(rest);
  if (!second || !rest.starts_with(mark)) return std::nullopt;
  rest.remove_prefix(1);
  const auto year = take_digits(rest, 4);
  if (!year || (!rest.empty() && ascii_digit(rest.front()))) return std::nullopt;
  WrittenDay d{*year, *second, *first};
  if (mark == '/' && *first <= 12 && (*second > 12 || *first == *second)) d = {*year, *first, *second};
  else if (mark == '/' && *first <= 12) return std::nullopt;
  if (!real_day(d)) return std::nullopt;
  s = rest;
  return d;
}

// "21 September 2026", "Sep 21, 2026".
std::optional<WrittenDay> named_day(std::string_view& s) {
  std::string_view rest = s;
  WrittenDay d;
  if (const auto day = take_day_digits(rest)) {
    d.day = *day;
    skip_blanks(rest);
    const auto month = month_named(take_word(rest));
    if (!month) return std::nullopt;
    d.month = *month;
    if (rest.starts_with('.')) rest.remove_prefix(1);
  } else {
    const auto month = month_named(take_word(rest));
    if (!month) return std::nullopt;
    d.month = *month;
    if (rest.starts_with('.')) rest.remove_prefix(1);
    skip_blanks(rest);
    const auto day_of_month = take_day_digits(rest);
    if (!day_of_month) return std::nullopt;
    d.day = *day_of_month;
    if (rest.starts_with(',')) rest.remove_prefix(1);
  }
  if (!skip_blanks(rest)) return std::nullopt;
  const auto year = take_digits(rest, 4);
  if (!year || (!rest.empty() && ascii_digit(rest.front()))) return std::nullopt;
  d.year = *year;
  if (!real_day(d)) return std::nullopt;
  s = rest;
  return d;
}

// The calendar day a written date opens with, an opening weekday ("Mon, ") passed over.
std::optional<WrittenDay> written_day(std::string_view& s) {
  std::string_view rest = s;
  if (const auto year = take_digits(rest, 4); year && rest.starts_with('-')) {
    rest.remove_prefix(1);
    const auto month = take_digits(rest, 2);
    if (!month || !rest.starts_with('-')) return std::nullopt;
    rest.remove_prefix(1);
    const auto day = take_digits(rest, 2);
    const WrittenDay d{*year, month.value_or(0), day.value_or(0), true};
    if (!day || !real_day(d)) return std::nullopt;
    s = rest;
    return d;
  }
  rest = s;
  std::string_view probe = rest;
  const std::string_view word = take_word(probe);
  const std::optional<unsigned> weekday = weekday_named(word);
  if (weekday) {
    rest = probe;
    if (rest.starts_with(',')) rest.remove_prefix(1);
    skip_blanks(rest);
  }
  std::optional<WrittenDay> d = numeric_day(rest);
  if (!d) d = named_day(rest);
  if (!d) return std::nullopt;
  using namespace std::chrono;
  const std::chrono::weekday of_date{sys_days{std::chrono::year(d->year) / std::chrono::month(static_cast<unsigned>(d->month)) /
                                              std::chrono::day(static_cast<unsigned>(d->day))}};
  if (weekday && of_date.c_encoding() != *weekday) d->weekday = word;
  s = rest;
  return d;
}

// What lies between the day and the time: 'T' after an ISO day, else blanks, a comma,
// "at" or "@".
bool skip_time_separator(std::string_view& s, bool iso) {
  if (iso && (s.starts_with('T') || s.starts_with('t'))) {
    s.remove_prefix(1);
    return true;
  }
  const std::size_t before = s.size();
  if (s.starts_with(',')) s.remove_prefix(1);
  skip_blanks(s);
  if (s.starts_with('@')) {
    s.remove_prefix(1);
  } else if (s.size() > 2 && equals_upper(s.substr(0, 2), "AT") && (s[2] == ' ' || s[2] == '\t')) {
    s.remove_prefix(2);
  }
  skip_blanks(s);
  return s.size() != before;
}

struct WrittenClock {
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};

// "9:30", "09:30:00.25", "9:30 pm", "24:00" (the day's end). None for anything else.
std::optional<WrittenClock> written_clock(std::string_view& s) {
  std::string_view rest = s;
  WrittenClock c;
  const auto hour = take_day_digits(rest);
  if (!hour || !rest.starts_with(':')) return std::nullopt;
  rest.remove_prefix(1);
  const auto minute = take_digits(rest, 2);
  if (!minute) return std::nullopt;
  c.hour = *hour;
  c.minute = *minute;
  if (rest.starts_with(':')) {
    rest.remove_prefix(1);
    const auto second = take_digits(rest, 2);
    if (!second) return std::nullopt;
    c.second = *second;
  }
  if (rest.starts_with('.')) {
    std::size_t end = 1;
    while (end < rest.size() && ascii_digit(rest[end])) ++end;
    Scanner fraction(rest.substr(0, end));
    const auto ns = fraction.fraction();
    if (!ns) return std::nullopt;
    c.nanosecond = *ns;
    rest.remove_prefix(end);
  }
  if (!rest.empty() && (ascii_digit(rest.front()) || rest.front() == ':')) return std::nullopt;
  // "am" or "pm", with or without dots, right after the time or after blanks.
  std::string_view after = rest;
  skip_blanks(after);
  std::string_view probe = after;
  std::string word(take_word(probe));
  if (probe.starts_with('.') && word.size() == 1) {
    probe.remove_prefix(1);
    word += take_word(probe);
    if (probe.starts_with('.')) probe.remove_prefix(1);
  }
  const bool am = equals_upper(word, "AM"), pm = equals_upper(word, "PM");
  if ((am || pm) && (probe.empty() || !ascii_letter(probe.front()))) {
    if (c.hour < 1 || c.hour > 12) return std::nullopt;
    c.hour = c.hour % 12 + (pm ? 12 : 0);
    rest = probe;
  }
  const bool end_of_day = c.hour == 24 && c.minute == 0 && c.second == 0 && c.nanosecond == 0;
  if ((c.hour > 23 && !end_of_day) || c.minute > 59 || c.second > 60) return std::nullopt;
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest.front() != '+' && rest.front() != '-' &&
      rest.front() != 'Z' && rest.front() != 'z')
    return std::nullopt;
  s = rest;
  return c;
}

// The zone after the time: a form `written_zone` reads, a name the zone database holds,
// either followed by a mail header's comment ("-0700 (PDT)").
std::optional<int> zone_offset(std::string_view zone, const DateTime& wall) {
  if (const auto offset = written_zone(zone)) return offset;
  if (const auto offset = zone_database_offset(zone, wall)) return offset;
  const std::size_t gap = zone.find_first_of(" \t");
  if (gap == std::string_view::npos || !zone.ends_with(')')) return std::nullopt;
  std::string_view comment = text::trim(zone.substr(gap), " \t");
  if (!comment.starts_with('(') || comment.find(')') != comment.size() - 1) return std::nullopt;
  return written_offset(zone.substr(0, gap));
}

}  // namespace

std::optional<WrittenTime> read_written_time(std::string_view text) {
  std::string_view s = text;
  const auto day = written_day(s);
  if (!day || !skip_time_separator(s, day->iso)) return std::nullopt;
  auto clock = written_clock(s);
  if (!clock) return std::nullopt;
  WrittenTime out;
  out.contradicted_weekday = std::string(day->weekday);
  DateTime& dt = out.time;
  dt.year = day->year;
  dt.month = day->month;
  dt.day = day->day;
  dt.hour = clock->hour;
  dt.minute = clock->minute;
  dt.second = clock->second;
  dt.nanosecond = clock->nanosecond;
  // "24:00" is the end of the day: the next day's first instant.
  if (dt.hour == 24) {
    dt.hour = 0;
    if (++dt.day > days_in_month(dt.year, dt.month)) {
      dt.day = 1;
      if (++dt.month > 12) {
        dt.month = 1;
        ++dt.year;
      }
    }
  }
  s = text::trim(s, " \t");
  if (s.empty()) return out;
  if (const auto offset = zone_offset(s, dt)) {
    dt.offset_seconds = *offset;
    out.zone = WrittenTime::Zone::placed;
    return out;
  }
  // One word after the time is a zone this reader cannot place; more is not a time at all.
  if (s.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  out.zone = WrittenTime::Zone::unplaced;
  out.unplaced = std::string(s);
  return out;
}

std::string TimeParseError::text() const {
  if (std::holds_alternative<InvalidCharacters>(value)) return "input contains invalid characters";
  if (std::holds_alternative<PrematureEnd>(value)) return "premature end of input";
  if (std::holds_alternative<TrailingInput>(value)) return "trailing input";
  return "input is out of range";
}

std::expected<DateTime, TimeParseError> parse_rfc3339(std::string_view text) { return scan_rfc3339(text); }

std::int64_t unix_seconds(const DateTime& dt) {
  using namespace std::chrono;
  const sys_days day{std::chrono::year(dt.year) / std::chrono::month(static_cast<unsigned>(dt.month)) /
                     std::chrono::day(static_cast<unsigned>(dt.day))};
  const sys_seconds wall = day + hours(dt.hour) + minutes(dt.minute) + seconds(dt.second);
  return (wall - seconds(dt.offset_seconds)).time_since_epoch().count();
}

namespace {

// "dddd-dd-dd dd:dd" exactly: a digit where a digit belongs, nothing more or less.
std::optional<std::tm> scan_local_minute(std::string_view text) {
  constexpr std::string_view shape = "0000-00-00 00:00";
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
      tm.tm_mday > days_in_month(tm.tm_year + 1900, tm.tm_mon + 1) || tm.tm_hour > 23 || tm.tm_min > 59)
    return std::nullopt;
  return tm;
}

}  // namespace

std::optional<DateTime> parse_local_minute(std::string_view text) {
  const auto wall = scan_local_minute(text);
  if (!wall) return std::nullopt;
  // mktime guesses for a wall time the clock skipped or showed twice, so ask it under
  // both DST settings and keep only answers that read back as the same wall time:
  // none means skipped, two mean repeated (the earlier wins).
  std::optional<std::time_t> best;
  for (const int dst : {0, 1}) {
    std::tm probe = *wall;
    probe.tm_isdst = dst;
    const std::time_t t = std::mktime(&probe);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (localtime_r(&t, &back) == nullptr) continue;
    if (back.tm_year != wall->tm_year || back.tm_mon != wall->tm_mon || back.tm_mday != wall->tm_mday ||
        back.tm_hour != wall->tm_hour || back.tm_min != wall->tm_min)
      continue;
    if (!best || t < *best) best = t;
  }
  if (!best) return std::nullopt;
  return local_from_unix(*best);
}

Clock::time_point to_time_point(const DateTime& dt) {
  using namespace std::chrono;
  // The clock counts nanoseconds in 64 bits (years 1678 to 2262); a date beyond that
  // must not wrap around into a date on the other side.
  constexpr std::int64_t limit = duration_cast<seconds>(Clock::duration::max()).count() - 1;
  const std::int64_t secs = unix_seconds(dt);
  if (secs >= limit) return Clock::time_point::max();
  if (secs <= -limit) return Clock::time_point::min();
  return Clock::time_point(duration_cast<Clock::duration>(seconds(secs)) + nanoseconds(dt.nanosecond));
}

}  // namespace orvane::base::timefmt
