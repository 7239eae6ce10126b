// pellum-calsnap's reading of an outside iCalendar file: the prefilter's scan, then the
// store (libical's parse, zones, recurrences) over a folder holding the input beside a
// sane calendar. Asserted: the scan keeps a byte-for-byte subsequence of its input with
// no NUL byte, its places and lines in order; every event the store gives lies in the
// window and prints as one JSON line; the work is bounded (at most the caps' worth of
// instances); and the sane calendar's one event comes back as written, whatever the
// other file holds.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_home.hpp"
#include "ics_prefilter.hpp"
#include "ics_store.hpp"
#include "query.hpp"
#include "orvane/base/text/ascii.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::calsnap;

// 2026-03-27 00:00 UTC to 06:00.
constexpr Instant window_start = 1774569600;
constexpr Instant window_end = window_start + 6 * 3600;
constexpr Instant sane_start = window_start + 3600;

constexpr std::string_view sane_calendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:sane@example.com\r\nDTSTART:20260327T010000Z\r\n"
    "DTEND:20260327T013000Z\r\nSUMMARY:Sane\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Whether `part` is `whole` with some bytes left out, in order.
bool subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

// `kept` without the digits the scan writes for a COUNT too large for libical: the rest
// of what it keeps is the input's own bytes.
std::string without_held_counts(std::string_view kept) {
  constexpr std::string_view held = "2147483647";
  std::string out;
  for (std::size_t at = 0; at < kept.size();) {
    if (at >= 6 && orvane::base::text::equals_ignore_ascii_case(kept.substr(at - 6, 6), "COUNT=") &&
        kept.substr(at, held.size()) == held) {
      at += held.size();
      continue;
    }
    out += kept[at++];
  }
  return out;
}

void check_scan(std::string_view text) {
  const WindowText near = events_near(text, window_start, window_end);
  if (near.text.find('\0') != std::string::npos || !subsequence(without_held_counts(near.text), text)) std::abort();
  if (near.ordinals.size() != near.lines.size()) std::abort();
  for (std::size_t i = 0; i < near.ordinals.size(); ++i) {
    if (near.ordinals[i] < 1 || near.lines[i] < 1) std::abort();
    if (i > 0 && (near.ordinals[i] <= near.ordinals[i - 1] || near.lines[i] <= near.lines[i - 1])) std::abort();
  }
  const std::string outside = without_events(text);
  if (outside.find('\0') != std::string::npos || !subsequence(outside, text)) std::abort();
}

std::size_t components_in(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + 6 <= text.size(); ++at)
    count += orvane::base::text::equals_ignore_ascii_case(text.substr(at, 6), "BEGIN:");
  return count;
}

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void check_store(std::string_view text) {
  const fs::path folder = orvane::fuzz::Home::get().fresh("calendars");
  write(folder / "input.ics", text);
  write(folder / "sane.ics", sane_calendar);
  IcsCalendarStore store(folder, {"me@example.com"});
  (void)store.calendars();
  const auto events = store.events_between(window_start, window_end);
  // Each VEVENT libical finds in what the scan kept (it may nest them otherwise than
  // the scan, so count every "BEGIN:") gives at most the cap of rule instances, one for
  // its DTSTART, and one per RDATE, whose values take more than eight bytes each.
  const std::size_t begins = components_in(events_near(text, window_start, window_end).text);
  if (events.size() > begins * (max_instances_per_event + 1) + text.size() / 8 + 1) std::abort();
  std::size_t sane = 0;
  for (const auto& e : events) {
    const bool overlaps = e.end <= e.start ? e.start >= window_start && e.start < window_end
                                           : e.start < window_end && e.end > window_start;
    if (!overlaps || !e.calendar) std::abort();
    // Its line, when it has one, is one JSON object on one line.
    if (const auto line = event_line(event_output(e, window_start)))
      if (!line->starts_with("{\"id\":") || !line->ends_with("}\n") || line->find('\n') != line->size() - 1)
        std::abort();
    if (e.calendar->id != "sane") continue;
    ++sane;
    if (e.start != sane_start || e.end != sane_start + 1800 || e.title != "Sane" ||
        e.external_id != "sane@example.com")
      std::abort();
  }
  if (sane != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool utc = [] {
    setenv("TZ", "UTC", 1);
    ::tzset();
    return true;
  }();
  (void)utc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_scan(text);
  check_store(text);
  return 0;
}
