// The one reader of duration texts: the unit form ("1h30m") and the clock form
// ("01:02:03"), each caller's accepted forms given as arguments.
#include <charconv>
#include <cmath>
#include <limits>

#include "orvane/base/text/ascii.hpp"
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

// One part of a decimal clock text under `form`.
std::optional<double> decimal_clock_part(std::string_view part, const ClockForm& form, bool later) {
  if (form.plus == ClockForm::Plus::every_part && part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !digit(part.front())) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size() || !std::isfinite(value)) return std::nullopt;
  if (later && form.later_parts_below_60 && value >= 60) return std::nullopt;
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The number before a unit's word (blanks around it, one "+" before it) times the unit,
// saturating; 0 when it is not digits or does not fit 64 bits.
std::uint64_t units_of(std::string_view text, std::uint64_t unit) {
  text = text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  for (const char c : text)
    if (!digit(c)) return 0;
  const auto value = number_within(text, std::numeric_limits<std::uint64_t>::max());
  if (!value) return 0;
  if (*value != 0 && unit > std::numeric_limits<std::uint64_t>::max() / *value)
    return std::numeric_limits<std::uint64_t>::max();
  return *value * unit;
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

std::optional<double> read_clock_seconds(std::string_view text, const ClockForm& form) {
  double total = 0;
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const auto colon = text.find(':', start);
    const auto part =
        decimal_clock_part(text.substr(start, colon == std::string_view::npos ? colon : colon - start), form, parts != 0);
    if (!part || ++parts > form.max_parts) return std::nullopt;
    total = total * 60 + *part;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts < form.min_parts || !std::isfinite(total)) return std::nullopt;
  return total;
}

std::uint64_t read_written_duration(std::string_view raw) {
  const std::string_view text = text::trim(raw);
  if (text.empty()) return 0;
  if (text.find(':') != std::string_view::npos)
    if (auto clock = read_clock_duration(text, {.plus = ClockForm::Plus::every_part, .saturate = true})) return *clock;

  const std::string lower = text::ascii_lower(text);
  const std::string_view all = lower;
  std::uint64_t total = 0;
  std::string_view rest = all;
  if (const auto h = all.find('h'); h != std::string_view::npos) {
    total = saturating_add(total, units_of(all.substr(0, h), 3600));
    rest = all.substr(h + 1);
  }
  const auto m = rest.find('m');
  if (m != std::string_view::npos) total = saturating_add(total, units_of(rest.substr(0, m), 60));
  if (const auto s = rest.find('s'); s != std::string_view::npos) {
    if (m == std::string_view::npos)
      total = saturating_add(total, units_of(rest.substr(0, s), 1));
    else if (m < s)
      total = saturating_add(total, units_of(rest.substr(m + 1, s - m - 1), 1));
  }
  return total;
}

}  // namespace orvane::base::timefmt
