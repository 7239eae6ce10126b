#include "orvane/note/date_inference.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::note::markdown {

namespace {

struct Date {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// The value of `count` ASCII digits at `at`, or nothing.
std::optional<unsigned> digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!digit(s[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return value;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<Date> valid_date(unsigned year, unsigned month, unsigned day) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const unsigned last = days[month - 1] + (month == 2 && leap(static_cast<int>(year)) ? 1 : 0);
  if (day > last) return std::nullopt;
  return Date{static_cast<int>(year), month, day};
}

// Exactly "YYYY-MM-DD" in the first ten bytes of `s`.
std::optional<Date> dashed(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  return valid_date(*year, *month, *day);
}

std::optional<Date> compact(std::string_view s) {
  if (s.size() < 8 || !(s.starts_with("19") || s.starts_with("20"))) return std::nullopt;
  const auto year = digits(s, 0, 4), month = digits(s, 4, 2), day = digits(s, 6, 2);
  if (!year || !month || !day) return std::nullopt;
  return valid_date(*year, *month, *day);
}

std::string format(const Date& date, const TimeOfDay& time) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, time.hour, time.minute,
                     time.second);
}

std::optional<TimeOfDay> checked(unsigned hour, unsigned minute, unsigned second) {
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return TimeOfDay{hour, minute, second};
}

std::optional<TimeOfDay> hhmm(std::string_view s) {
  const auto hour = digits(s, 0, 2), minute = digits(s, 2, 2);
  if (!hour || !minute) return std::nullopt;
  return checked(*hour, *minute, 0);
}

// HH:MM or HH-MM when the third byte separates, else HHMM.
std::optional<TimeOfDay> short_form(std::string_view s) {
  if (s[2] != ':' && s[2] != '-') return hhmm(s);
  const auto hour = digits(s, 0, 2), minute = digits(s, 3, 2);
  if (!hour || !minute) return std::nullopt;
  return checked(*hour, *minute, 0);
}

bool boundary(std::string_view s, std::size_t at) {
  return at == 0 || at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

bool separator(char c) { return c == ' ' || c == '-' || c == 'T' || c == '_'; }

std::optional<std::string> date_at(std::string_view name, std::size_t at, std::size_t width,
                                   std::optional<Date> (*read)(std::string_view)) {
  if (at > name.size() || name.size() - at < width || !boundary(name, at) || !boundary(name, at + width))
    return std::nullopt;
  const auto date = read(name.substr(at, width));
  if (!date) return std::nullopt;
  return format(*date, time_beside_date(name, at, at + width).value_or(TimeOfDay{}));
}

}  // namespace

std::optional<TimeOfDay> parse_time_of_day(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  if (s.size() == 4) return hhmm(s);
  if (s.size() < 8) return short_form(s);
  if (s[2] == ':' && s[5] == ':') {
    const auto hour = digits(s, 0, 2), minute = digits(s, 3, 2), second = digits(s, 6, 2);
    if (hour && minute && second) return checked(*hour, *minute, *second);
  }
  return short_form(s);
}

std::optional<std::string> parse_date_text(std::string_view value) {
  if (!base::text::valid_utf8(value)) return std::nullopt;
  value = base::text::trim_white_space(value);
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  if (value.size() < 10) return std::nullopt;
  const auto date = dashed(value);
  if (!date || !boundary(value, 10)) return std::nullopt;
  std::string_view rest = value.substr(10);
  const auto skip = rest.find_first_not_of("\t\n\f\r @T");
  rest = skip == std::string_view::npos ? std::string_view{} : rest.substr(skip);
  return format(*date, parse_time_of_day(rest).value_or(TimeOfDay{}));
}

std::optional<std::string> dashed_date_at(std::string_view name, std::size_t at) {
  return date_at(name, at, 10, dashed);
}

std::optional<std::string> compact_date_at(std::string_view name, std::size_t at) {
  return date_at(name, at, 8, compact);
}

std::optional<TimeOfDay> time_beside_date(std::string_view name, std::size_t date_start, std::size_t date_end) {
  if (date_start > date_end || date_end > name.size()) return std::nullopt;
  std::size_t after = date_end;
  if (after < name.size() && separator(name[after])) ++after;
  if (const auto time = parse_time_of_day(name.substr(after))) return time;
  std::size_t p = date_start;
  if (p > 0 && separator(name[p - 1])) --p;
  if (p >= 5 && boundary(name, p - 5))
    if (const auto time = parse_time_of_day(name.substr(p - 5, 5))) return time;
  if (p >= 4 && boundary(name, p - 4)) return hhmm(name.substr(p - 4, 4));
  return std::nullopt;
}

}  // namespace orvane::note::markdown
