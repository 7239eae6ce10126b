// The scan: lines split at line feeds, continuation lines (a leading space or tab)
// joined to the line they continue, VEVENT blocks found by their BEGIN and END lines
// at the top level of the block. A block is left out only when its DTSTART (and DTEND,
// or a day for a date) reads plainly and lies two days or more from the window, and it
// has no RRULE, RDATE, RECURRENCE-ID or DURATION; any doubt keeps it. Each step is
// linear in the text, however long its lines. A rule's COUNT too large for libical is
// the one thing written anew (see count_held).
#include "ics_prefilter.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "orvane/base/text/ascii.hpp"

namespace orvane::calsnap {

namespace {

// Zone offsets reach 14 hours, and a summer hour on top: two days is more than enough.
constexpr Instant margin = 2 * 86400.0;

bool name_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size()) return false;
  const char next = line[name.size()];
  return (next == ':' || next == ';') && base::text::equals_ignore_ascii_case(line.substr(0, name.size()), name);
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct RoughTime {
  Instant at = 0;  // as if the wall-clock time were UTC
  bool date = false;
};

// "20260327", "20260327T100000" or "20260327T100000Z" after the property's last colon.
std::optional<RoughTime> rough_time(std::string_view line) {
  const auto colon = line.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = base::text::trim(line.substr(colon + 1));
  const auto digits = [](std::string_view s) {
    std::int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::int64_t{-1};
      n = n * 10 + (c - '0');
    }
    return n;
  };
  if (value.size() != 8 && !(value.size() >= 15 && value[8] == 'T')) return std::nullopt;
  const auto y = digits(value.substr(0, 4)), m = digits(value.substr(4, 2)), d = digits(value.substr(6, 2));
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  RoughTime time{static_cast<Instant>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400),
                 value.size() == 8};
  if (!time.date) {
    if (value.size() > 16 || (value.size() == 16 && value[15] != 'Z')) return std::nullopt;
    const auto hh = digits(value.substr(9, 2)), mm = digits(value.substr(11, 2)), ss = digits(value.substr(13, 2));
    if (hh < 0 || mm < 0 || ss < 0) return std::nullopt;
    time.at += static_cast<Instant>(hh * 3600 + mm * 60 + ss);
  }
  return time;
}

// libical reads COUNT into an int: a larger one wraps, to a negative count that drops
// the rule or to a small one that ends it early, without a word either way. No walk
// gets near the largest int (the rule steps stop far sooner, and say so), so a count
// past it is written as that and gives the same instances.
constexpr std::string_view count_held = "2147483647";

// Where the digits of a COUNT past an int lie in an RRULE or EXRULE line; none when
// the line has no such count.
std::optional<std::pair<std::size_t, std::size_t>> huge_count_digits(std::string_view line) {
  if (!name_is(line, "RRULE") && !name_is(line, "EXRULE")) return std::nullopt;
  std::size_t at = line.find(':');
  if (at == std::string_view::npos) return std::nullopt;
  while (at < line.size()) {
    const std::size_t begin = at + 1;
    at = std::min(line.find(';', begin), line.size());
    const std::string_view part = line.substr(begin, at - begin);
    if (part.size() <= 6 || !base::text::equals_ignore_ascii_case(part.substr(0, 6), "COUNT=")) continue;
    const std::string_view digits = part.substr(6);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    const bool huge = significant.size() > count_held.size() ||
                      (significant.size() == count_held.size() && significant > count_held);
    if (!huge) return std::nullopt;
    return std::pair{begin + 6, at};
  }
  return std::nullopt;
}

// What the scan learns of one VEVENT from its top-level lines.
struct Block {
  std::optional<RoughTime> start;
  std::optional<RoughTime> end;
  bool unreadable_start = false;
  bool unreadable_end = false;
  bool repeats = false;  // RRULE, RDATE, RECURRENCE-ID or DURATION: always kept
  bool huge_count = false;  // a rule's COUNT is past an int

  void take(std::string_view line) {
    if (name_is(line, "DTSTART")) {
      start = rough_time(line);
      unreadable_start = !start;
    } else if (name_is(line, "DTEND")) {
      end = rough_time(line);
      unreadable_end = !end;
    } else if (name_is(line, "RRULE") || name_is(line, "RDATE") || name_is(line, "RECURRENCE-ID") ||
               name_is(line, "DURATION") || name_is(line, "EXRULE")) {
      repeats = true;
      huge_count = huge_count || huge_count_digits(line).has_value();
    }
  }

  bool surely_outside(Instant window_start, Instant window_end) const {
    if (repeats || unreadable_start || unreadable_end || !start) return false;
    const Instant from = start->at;
    const Instant to = end ? end->at : from + (start->date ? 86400 : 0);
    return to + margin < window_start || from - margin > window_end;
  }
};

// Calls `line(raw, logical)` for each logical line: `raw` the bytes it spans in the
// text (continuations and line ends included), `logical` its unfolded content.
template <typename OnLine>
void each_line(std::string_view text, const OnLine& on_line) {
  std::size_t at = 0;
  std::string logical;
  while (at < text.size()) {
    const std::size_t begin = at;
    logical.clear();
    for (bool first = true; at < text.size(); first = false) {
      if (!first && text[at] != ' ' && text[at] != '\t') break;
      const auto nl = text.find('\n', at);
      const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
      std::string_view piece = text.substr(at, stop - at);
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (!first) piece.remove_prefix(1);
      logical += piece;
      at = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    on_line(text.substr(begin, at - begin), std::string_view(logical));
  }
}

bool is_line(std::string_view logical, std::string_view wanted) {
  return base::text::equals_ignore_ascii_case(base::text::trim(logical), wanted);
}

bool holds_nul(std::string_view raw) { return raw.find('\0') != std::string_view::npos; }

// Walks the text's VEVENT blocks: `outside(raw, line)` for the lines between them,
// `event(raw, block, line)` for each block, `line` the first line's number from 1.
template <typename Outside, typename Event>
void each_block(std::string_view text, const Outside& outside, const Event& event) {
  int depth = 0;  // inside a VEVENT: 1 at its own level, more in a VALARM
  std::size_t block_begin = 0;
  std::size_t block_line = 0;
  std::size_t line = 1;
  Block block;
  each_line(text, [&](std::string_view raw, std::string_view logical) {
    const std::size_t at_line = line;
    line += static_cast<std::size_t>(std::ranges::count(raw, '\n'));
    if (depth == 0) {
      if (is_line(logical, "BEGIN:VEVENT")) {
        depth = 1;
        block = Block{};
        block_begin = static_cast<std::size_t>(raw.data() - text.data());
        block_line = at_line;
      } else {
        outside(raw, at_line);
      }
      return;
    }
    if (logical.size() > 6 && base::text::equals_ignore_ascii_case(logical.substr(0, 6), "BEGIN:"))
      ++depth;
    else if (logical.size() > 4 && base::text::equals_ignore_ascii_case(logical.substr(0, 4), "END:"))
      --depth;
    else if (depth == 1)
      block.take(logical);
    if (depth == 0) {
      const auto end = static_cast<std::size_t>(raw.data() + raw.size() - text.data());
      event(text.substr(block_begin, end - block_begin), block, block_line);
    }
  });
  // An unfinished block at the end is libical's to judge.
  if (depth > 0) event(text.substr(block_begin), Block{}, block_line);
}

// The lines outside any VEVENT, less those holding a NUL.
template <typename Keep>
auto outside_lines(std::vector<LeftOut>& left_out, const Keep& keep) {
  return [&left_out, keep](std::string_view raw, std::size_t line) {
    if (holds_nul(raw))
      left_out.push_back({line, false});
    else
      keep(raw);
  };
}

// A kept block with each COUNT past an int written as the largest one; its other lines
// as they were.
void append_counts_held(std::string& out, std::string_view block) {
  each_line(block, [&](std::string_view raw, std::string_view logical) {
    const auto digits = huge_count_digits(logical);
    if (!digits) {
      out += raw;
      return;
    }
    out += logical.substr(0, digits->first);
    out += count_held;
    out += logical.substr(digits->second);
    out += "\r\n";
  });
}

}  // namespace

WindowText events_near(std::string_view text, Instant start, Instant end) {
  WindowText kept;
  kept.text.reserve(text.size() / 8);
  int ordinal = 0;
  each_block(
      text, outside_lines(kept.left_out, [&](std::string_view raw) { kept.text += raw; }),
      [&](std::string_view raw, const Block& block, std::size_t line) {
        ++ordinal;
        if (block.surely_outside(start, end)) return;
        if (holds_nul(raw)) {
          kept.left_out.push_back({line, true});
          return;
        }
        if (block.huge_count)
          append_counts_held(kept.text, raw);
        else
          kept.text += raw;
        kept.ordinals.push_back(ordinal);
        kept.lines.push_back(line);
      });
  return kept;
}

std::string without_events(std::string_view text) {
  std::string kept;
  std::vector<LeftOut> left_out;  // named when the events are read
  each_block(
      text, outside_lines(left_out, [&](std::string_view raw) { kept += raw; }),
      [](std::string_view, const Block&, std::size_t) {});
  return kept;
}

}  // namespace orvane::calsnap
