// A quick look at an iCalendar text before libical reads it. A window of hours in a
// calendar of years needs a few of its events; parsing every one costs most of a
// query. This scan passes over the VEVENTs that surely lie outside the window (no
// recurrence, start and end far enough away that no zone offset can bring them in)
// and keeps everything else as it was written, but for a rule's COUNT too large for
// libical to hold, written as the largest it holds. A NUL byte would cut libical's reading
// of the whole file short, so the event (or the line outside any event) holding one is
// left out here and named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace orvane::calsnap {

// What the scan left out for a fault of its own, by the line it began on (from 1).
struct LeftOut {
  std::size_t line = 0;
  bool event = false;  // a whole VEVENT, else one line outside any
};

struct WindowText {
  std::string text;               // the calendar with only the VEVENTs that may matter
  std::vector<int> ordinals;      // their places among all VEVENTs of the text, from 1
  std::vector<std::size_t> lines; // the line each kept VEVENT begins on, from 1
  std::vector<LeftOut> left_out;  // the events and lines dropped for a NUL byte
};

WindowText events_near(std::string_view text, Instant start, Instant end);

// The text without any VEVENT: the calendar's own properties and its zones.
std::string without_events(std::string_view text);

}  // namespace orvane::calsnap
