// The helper's logic over any calendar store: arguments, window, filter, order and the
// JSON lines. The lines are written by hand: their form (compact, "/" escaped, UTF-8
// as it is) is what the calendar reader and older readers were written against.
#include "query.hpp"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include "orvane/base/text/utf8.hpp"

namespace orvane::calsnap {

namespace {

// 0001-01-01 to 9999-12-31 UTC: the dates a "yyyy-MM-dd" text can show.
constexpr Instant earliest_date = -62135596800.0;
constexpr Instant latest_date = 253402300799.0;

bool representable(Instant at) { return std::isfinite(at) && at >= earliest_date && at <= latest_date; }

// `minutes` away from `from`, or nothing outside the representable dates.
std::optional<Instant> add_minutes(Instant from, std::int64_t minutes) {
  const Instant at = from + static_cast<Instant>(minutes) * 60.0;
  if (!representable(at)) return std::nullopt;
  return at;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(hex[(c >> 4) & 0xf]);
          out.push_back(hex[c & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_member(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out.push_back(',');
  append_string(out, key);
  out.push_back(':');
  append_string(out, value);
}

// `text` cut to at most max_text_bytes, at the start of a character; whether it was.
bool cut_text(std::string& text) {
  if (text.size() <= max_text_bytes) return false;
  std::size_t at = max_text_bytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return true;
}

bool declined_by_user(const StoreEvent& event) {
  return std::ranges::any_of(event.attendees, [](const StoreAttendee& a) { return a.is_current_user && a.declined; });
}

}  // namespace

std::optional<std::string_view> unknown_switch(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    if (!argument.starts_with("-")) continue;
    if (argument == "--status" || argument == "--watch" || argument == "--calendars") continue;
    if (parse_minutes(argument) || parse_epoch(argument)) continue;
    return argument;
  }
  return std::nullopt;
}

Mode select_mode(std::span<const std::string> arguments) {
  const auto given = [&](std::string_view word) { return std::ranges::find(arguments, word) != arguments.end(); };
  if (given("--help") || given("-h")) return Mode::Help;
  if (given("--version")) return Mode::Version;
  if (unknown_switch(arguments)) return Mode::Refused;
  if (!arguments.empty() && arguments[0] == "--status") return Mode::Status;
  if (!arguments.empty() && arguments[0] == "--watch") return Mode::Watch;
  return Mode::Query;
}

std::optional<std::int64_t> parse_minutes(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // The magnitude is read unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative && magnitude > max) return std::nullopt;
  if (negative && magnitude > max + 1) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<Instant> parse_epoch(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // "inf" and "nan" parse but name no moment.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

Arguments parse_arguments(std::span<const std::string> arguments) {
  Arguments parsed;
  if (arguments.size() > 0)
    if (auto ahead = parse_minutes(arguments[0])) parsed.ahead = *ahead;
  if (arguments.size() > 1)
    if (auto back = parse_minutes(arguments[1])) parsed.back = *back;
  if (arguments.size() > 2) parsed.now = parse_epoch(arguments[2]);
  parsed.calendars = std::ranges::find(arguments, std::string_view("--calendars")) != arguments.end();
  return parsed;
}

std::string_view access_name(int status) {
  switch (status) {
    case access_not_determined:
      return "not-determined";
    case access_restricted:
      return "restricted";
    case access_denied:
      return "denied";
    case access_full:
      return "full-access";
    case access_write_only:
      return "write-only";
    default:
      return "unknown";
  }
}

std::string status_line(int status) { return "{\"calendar_access\":\"" + std::string(access_name(status)) + "\"}\n"; }

std::string local_minute(Instant at) {
  const auto seconds = static_cast<time_t>(std::floor(at));
  struct tm local {};
  if (!representable(at) || ::localtime_r(&seconds, &local) == nullptr) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

std::int64_t minutes_until(Instant start, Instant now) {
  const double minutes = std::trunc((start - now) / 60.0);
  // Only a window far past any calendar's dates comes near these.
  constexpr double limit = 9.2e18;
  if (!std::isfinite(minutes)) return 0;
  return static_cast<std::int64_t>(std::clamp(minutes, -limit, limit));
}

EventOutput event_output(const StoreEvent& event, Instant now) {
  EventOutput out;
  out.id = event.external_id ? *event.external_id : event.event_id ? *event.event_id : "";
  if (event.calendar) {
    out.calendar_id = event.calendar->id;
    out.calendar_name = event.calendar->title;
    out.account = event.calendar->account;
  }
  out.end = local_minute(event.end);
  out.title = event.title ? *event.title : "Untitled";
  out.cut = cut_text(out.title);
  out.start = local_minute(event.start);
  out.minutes_until = minutes_until(event.start, now);
  for (const auto& attendee : event.attendees) {
    if (!attendee.name) continue;
    if (out.attendees.size() == max_attendees_shown) {
      out.cut = true;
      break;
    }
    out.attendees.push_back(*attendee.name);
    out.cut = cut_text(out.attendees.back()) || out.cut;
  }
  // Link, location and notes in that order; an empty piece keeps its place.
  bool first = true;
  for (const auto* piece : {&event.url, &event.location, &event.notes}) {
    if (!*piece) continue;
    if (!first) out.url.push_back('\n');
    std::string text = **piece;
    out.cut = cut_text(text) || out.cut;
    out.url += text;
    first = false;
  }
  out.uid = event.external_id.value_or("");
  return out;
}

std::optional<std::string> event_line(const EventOutput& event) {
  std::string line = "{";
  append_member(line, "id", event.id);
  append_member(line, "calendar_id", event.calendar_id);
  append_member(line, "calendar_name", event.calendar_name);
  append_member(line, "account", event.account);
  append_member(line, "end", event.end);
  append_member(line, "title", event.title);
  append_member(line, "start", event.start);
  line += ",\"minutes_until\":" + std::to_string(event.minutes_until) + ",\"attendees\":[";
  for (std::size_t i = 0; i < event.attendees.size(); ++i) {
    if (i > 0) line.push_back(',');
    append_string(line, event.attendees[i]);
  }
  line.push_back(']');
  append_member(line, "url", event.url);
  append_member(line, "uid", event.uid);
  line += "}\n";
  if (!base::text::valid_utf8(line)) return std::nullopt;
  return line;
}

std::optional<std::string> calendar_line(const StoreCalendar& calendar) {
  std::string line = "{";
  append_member(line, "id", calendar.id);
  append_member(line, "title", calendar.title);
  append_member(line, "account", calendar.account);
  line += "}\n";
  if (!base::text::valid_utf8(line)) return std::nullopt;
  return line;
}

std::optional<Window> window_of(const Arguments& arguments, Instant now) {
  const auto end = add_minutes(now, arguments.ahead);
  if (!end) return std::nullopt;
  // A negative look-back counts as none; a negative look-ahead stays (end before now).
  const auto start = arguments.back > 0 ? add_minutes(now, -arguments.back) : std::optional<Instant>(now);
  if (!start) return std::nullopt;
  return Window{*start, *end};
}

std::vector<const StoreEvent*> shown_events(const std::vector<StoreEvent>& events) {
  std::vector<const StoreEvent*> shown;
  for (const auto& event : events)
    if (!event.all_day && !event.cancelled && !declined_by_user(event)) shown.push_back(&event);
  std::ranges::stable_sort(shown, [](const StoreEvent* a, const StoreEvent* b) { return a->start < b->start; });
  return shown;
}

namespace {

// How far the event lies from `at`: 0 while it runs then.
Instant distance_from(const StoreEvent& event, Instant at) {
  if (at < event.start) return event.start - at;
  if (at > event.end) return at - event.end;
  return 0;
}

// A printable event: its line and whether its texts were cut.
struct Printed {
  std::size_t index = 0;  // in the shown events, which are in start order
  std::string line;
  bool cut = false;
};

// The events to print, in start order. When they do not all fit in the lines or bytes
// allowed, those nearest `now` are kept: the caller looks for the event of that moment,
// and a flood of others (a rule or an RDATE list of thousands) must not push it out.
std::vector<Printed> printable(const std::vector<const StoreEvent*>& shown, Instant now, std::FILE* err) {
  std::vector<std::size_t> nearest(shown.size());
  std::iota(nearest.begin(), nearest.end(), std::size_t{0});
  std::ranges::stable_sort(nearest, [&](std::size_t a, std::size_t b) {
    return distance_from(*shown[a], now) < distance_from(*shown[b], now);
  });
  std::vector<Printed> kept;
  std::size_t bytes = 0;
  for (std::size_t index : nearest) {
    const StoreEvent& event = *shown[index];
    if (kept.size() == max_event_lines) {
      std::fprintf(err, "calsnap: more than %zu events in the window; those farthest from the time asked are left out\n",
                   max_event_lines);
      break;
    }
    const EventOutput output = event_output(event, now);
    auto line = event_line(output);
    if (!line) {
      const std::string where = event.origin.empty() ? "a calendar" : event.origin;
      std::fputs(("calsnap: " + where + ": an event skipped: its text is not valid UTF-8\n").c_str(), err);
      continue;
    }
    if (bytes + line->size() > max_output_bytes) {
      std::fputs("calsnap: the events in the window are too long to print; those farthest from the time asked are left out\n",
                 err);
      break;
    }
    bytes += line->size();
    kept.push_back({index, std::move(*line), output.cut});
  }
  std::ranges::sort(kept, {}, &Printed::index);
  return kept;
}

}  // namespace

int run_query(CalendarStore& store, const Arguments& arguments, Instant clock_now, std::FILE* out, std::FILE* err) {
  if (!store.request_full_access()) {
    std::fputs(std::string(access_refused_message).c_str(), err);
    return 2;
  }
  if (arguments.calendars) {
    for (const auto& calendar : store.calendars())
      if (auto line = calendar_line(calendar)) std::fputs(line->c_str(), out);
    return 0;
  }
  const Instant now = arguments.now.value_or(clock_now);
  const auto window = window_of(arguments, now);
  if (!window) return 0;
  const auto events = store.events_between(window->start, window->end);
  const auto shown = shown_events(events);
  for (const Printed& printed : printable(shown, now, err)) {
    if (printed.cut) {
      const StoreEvent& event = *shown[printed.index];
      const std::string where = event.origin.empty() ? "a calendar" : event.origin;
      std::fputs(("calsnap: " + where + ": an event's texts or attendees are cut to what a line may hold\n").c_str(),
                 err);
    }
    std::fwrite(printed.line.data(), 1, printed.line.size(), out);
  }
  return 0;
}

int run_status(const CalendarStore& store, std::FILE* out) {
  std::fputs(status_line(store.authorization_status()).c_str(), out);
  return 0;
}

}  // namespace orvane::calsnap
