#include "orvane/timefmt.hpp"

#include <fmt/core.h>

#include <cmath>
#include <ctime>
#include <cstdlib>

namespace orvane::timefmt {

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

DateTime to_local(Clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto ns = static_cast<std::uint32_t>(duration_cast<nanoseconds>(t - secs).count());
  const std::time_t tt = secs.time_since_epoch().count();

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
  return from_tm(tm, ns, static_cast<int>(rounded));
}

std::string format_rfc3339(const DateTime& dt) {
  const int minutes = std::abs(dt.offset_seconds) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", dt.year, dt.month,
                     dt.day, dt.hour, dt.minute, dt.second, fraction(dt.nanosecond),
                     dt.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string format_stamp(const DateTime& dt) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", dt.year, dt.month, dt.day, dt.hour,
                     dt.minute, dt.second);
}

}  // namespace orvane::timefmt
