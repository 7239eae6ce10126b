// Time texts for the tray and the capture status.
#include "orvane/desktop_state/time_labels.hpp"

#include <fmt/format.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "orvane/base/i18n.hpp"

namespace orvane::desktop_state::commands {

namespace timefmt = base::timefmt;

namespace {

constexpr std::array<std::string_view, 7> weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::chrono::sys_days local_date(const timefmt::DateTime& dt) {
  return std::chrono::sys_days(std::chrono::year(dt.year) / std::chrono::month(static_cast<unsigned>(dt.month)) /
                               std::chrono::day(static_cast<unsigned>(dt.day)));
}

// The interface's language where it is not English: ICU's name for it.
const char* other_language() {
  switch (base::i18n::current_locale()) {
    case base::i18n::UiLocale::PtBr: return "pt_BR";
    case base::i18n::UiLocale::ZhCn: return "zh_CN";
    case base::i18n::UiLocale::En: break;
  }
  return nullptr;
}

// The local wall time `local` written by ICU's best pattern for `skeleton` in
// `language`, as the pages' formatter writes it: the fields are read as they are, in a
// zone without offset. Empty when ICU cannot.
std::string icu_text(const timefmt::DateTime& local, const char* skeleton, const char* language) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc(language);
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(loc, status));
  if (U_FAILURE(status) || !generator) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  icu::SimpleDateFormat format(pattern, loc, status);
  icu::GregorianCalendar calendar(icu::TimeZone::getGMT()->clone(), loc, status);
  if (U_FAILURE(status)) return {};
  calendar.set(local.year, local.month - 1, local.day, local.hour, local.minute, 0);
  format.setTimeZone(*icu::TimeZone::getGMT());
  icu::UnicodeString written;
  format.format(calendar.getTime(status), written);
  if (U_FAILURE(status)) return {};
  std::string out;
  written.toUTF8String(out);
  // The narrow and the plain no-break space read as a space, as on the pages.
  for (const std::string_view wide : {"\u202f", "\u00a0"})
    for (std::size_t at = out.find(wide); at != std::string::npos; at = out.find(wide, at)) out.replace(at, wide.size(), " ");
  return out;
}

}  // namespace

std::string_view hour_cycle_name(HourCycle cycle) { return cycle == HourCycle::h23 ? "h23" : "h12"; }

HourCycle hour_cycle_of_pattern(std::string_view pattern) {
  if (pattern.empty()) return HourCycle::h12;
  bool quoted = false;
  for (const char c : pattern) {
    if (c == '\'')
      quoted = !quoted;
    else if (!quoted && (c == 'a' || c == 'b' || c == 'B'))
      return HourCycle::h12;
  }
  return HourCycle::h23;
}

std::string skeleton_j_pattern(std::string_view locale) {
  // ICU reads "de_DE" and ignores what follows; the codeset and modifier are cut first.
  std::string name(locale.substr(0, locale.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US_POSIX";
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc(name.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(loc, status));
  if (U_FAILURE(status) || !generator) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("j"), status);
  if (U_FAILURE(status)) return {};
  std::string out;
  pattern.toUTF8String(out);
  return out;
}

std::string time_locale_from_environment() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return "C";
}

HourCycle locale_hour_cycle() { return hour_cycle_of_pattern(skeleton_j_pattern(time_locale_from_environment())); }

std::string format_clock_time(const timefmt::DateTime& local, HourCycle cycle) {
  if (cycle == HourCycle::h23) return fmt::format("{:02}:{:02}", local.hour, local.minute);
  // Another language names the part of the day in its own words, as the pages do.
  if (const char* language = other_language())
    if (std::string written = icu_text(local, "Bhmm", language); !written.empty()) return written;
  const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
  return fmt::format("{}:{:02} {}", hour, local.minute, local.hour < 12 ? "AM" : "PM");
}

std::string format_clock_time(timefmt::Clock::time_point time, HourCycle cycle) {
  return format_clock_time(timefmt::to_local(time), cycle);
}

std::string format_event_day(timefmt::Clock::time_point event, timefmt::Clock::time_point now, HourCycle cycle) {
  const timefmt::DateTime at = timefmt::to_local(event);
  const auto date = local_date(at);
  const auto days = (date - local_date(timefmt::to_local(now))).count();
  const char* language = other_language();
  std::string day;
  if (days == 0)
    day = base::i18n::tr("Today");
  else if (days == 1)
    day = base::i18n::tr("Tomorrow");
  else if (language != nullptr)
    day = icu_text(at, days >= 2 && days <= 6 ? "EEE" : "MMMd", language);
  if (!day.empty()) return day + " " + format_clock_time(at, cycle);
  if (days >= 2 && days <= 6)
    day = weekdays[std::chrono::weekday(date).c_encoding()];
  else
    day = fmt::format("{} {}", months[static_cast<std::size_t>(at.month - 1)], at.day);
  return day + " " + format_clock_time(at, cycle);
}

std::string format_duration(std::uint64_t seconds) {
  const std::uint64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

std::string format_time_left(std::int64_t seconds, bool left, bool compact) {
  // Rounded up: division truncates towards zero, which is already up for negatives.
  std::int64_t minutes = seconds / 60;
  if (seconds > 0 && seconds % 60 != 0) ++minutes;
  if (!left && minutes <= 1) return base::i18n::translate("now");
  minutes = std::max<std::int64_t>(minutes, 1);
  std::string span;
  if (minutes < 60)
    span = fmt::format("{}{}", minutes, compact ? "m" : " min");
  else if (minutes % 60 == 0)
    span = fmt::format("{}h", minutes / 60);
  else
    span = fmt::format("{}h {}m", minutes / 60, minutes % 60);
  // The tray shows it in the interface's language, through the pages' catalogs.
  return base::i18n::translate(left ? span + " left" : "in " + span);
}

}  // namespace orvane::desktop_state::commands
