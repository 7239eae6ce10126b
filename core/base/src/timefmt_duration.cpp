// The one reader of duration texts: the unit form ("1h30m") and the clock form
// ("01:02:03"), each caller's accepted forms given as arguments.
#include <limits>

#include "orvane/base/timefmt.hpp"

namespace orvane::base::timefmt {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A run of digits as a number no larger than `ceiling`; none past it.
std::optional<std::uint64_t> number_within(std::string_view digits, std::uint64_t ceiling) {
  std::uint64_t value = 0;
  for (const char d : digits) {
    const auto v = static_cast<std::uint64_t>(d - '0');
    if (value > (ceiling - v) / 10) return std::nullopt;
    value = value * 10 + v;
  }
  return value;
}

std::uint64_t unit_of(char c) { return c == 's' ? 1 : c == 'm' ? 60 : c == 'h' ? 3600 : 0; }

// One part of a clock text under `form`; `later` for every part after the first.
std::optional<std::uint64_t> clock_part(std::string_view part, const ClockForm& form, bool later) {
  if (later && form.later_part_width != 0 && part.size() != form.later_part_width) return std::nullopt;
  if (form.plus == ClockForm::Plus::every_part && part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || (form.max_digits != 0 && part.size() > form.max_digits)) return std::nullopt;
  for (const char c : part)
    if (!digit(c)) return std::nullopt;
  auto value = number_within(part, std::numeric_limits<std::uint64_t>::max());
  if (value && later && form.later_parts_below_60 && *value > 59) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> read_unit_duration(std::string_view text, std::uint64_t ceiling) {
  std::uint64_t total = 0;
  std::size_t run = 0;  // digits just before `at`
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (digit(text[at])) {
      ++run;
      continue;
    }
    const auto value = run == 0 ? std::nullopt : number_within(text.substr(at - run, run), ceiling);
    const std::uint64_t unit = unit_of(text[at]);
    run = 0;
    if (!value || unit == 0) continue;
    // A long duration saturates: a wrapped product could pass for a short one.
    const std::uint64_t secs = *value > ceiling / unit ? ceiling : *value * unit;
    total = secs > ceiling - total ? ceiling : total + secs;
  }
  if (total == 0) return std::nullopt;
  return total;
}

std::optional<std::uint64_t> read_clock_duration(std::string_view text, const ClockForm& form) {
  std::uint64_t total = 0;
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const auto colon = text.find(':', start);
    const auto part = clock_part(text.substr(start, colon == std::string_view::npos ? colon : colon - start), form,
                                 parts != 0);
    if (!part || ++parts > form.max_parts) return std::nullopt;
    if (form.saturate && total > (UINT64_MAX - *part) / 60) total = UINT64_MAX;
    else total = total * 60 + *part;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts < form.min_parts) return std::nullopt;
  return total;
}

}  // namespace orvane::base::timefmt
