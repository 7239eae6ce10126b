// One line of the event log (`events.jsonl` and its rotated predecessors): the
// envelope keys `v`, `seq` and `timestamp`, and beside them, in the same object, the
// keys of one event tagged by `event_type` (orvane/events/kinds.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/base/json/reader.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/events/kinds.hpp"

namespace orvane::events {

// `v` reads as 1 and `seq` as 0 when absent (a line from before sequence numbers);
// `timestamp` is required and held in local time.
struct EventEnvelope {
  std::uint32_t v = 1;
  std::uint64_t seq = 0;
  base::timefmt::DateTime timestamp;
  OrvaneEvent event;

  bool operator==(const EventEnvelope&) const = default;
};

// One line, from its text or its raw bytes alike: exactly one JSON object (never the
// array shape) whose event reads as its kind. A failure is the line's; callers skip it
// and read on.
json::Read<EventEnvelope> parse_event_line(std::string_view line);

// The line as the log writes it, without its newline: compact JSON with `v`, `seq`,
// `timestamp` (RFC 3339, "Z" for a zero offset), then the event. Text that is not
// valid UTF-8 is written with U+FFFD in its place, so no line the log writes can make
// a reader refuse it.
std::string event_line(const EventEnvelope& envelope);

}  // namespace orvane::events
