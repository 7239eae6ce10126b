// The event log: `events.jsonl` in the data directory, appended to by every process of
// the system under one advisory lock that also assigns the sequence numbers.
#pragma once

#include <expected>

#include "orvane/events/kinds.hpp"
#include "orvane/io_error.hpp"

namespace orvane::events {

// Appends the event stamped with the current local time. A failure is only logged
// ("failed to append event").
void append_event(const OrvaneEvent& event);

// The same, for events whose loss matters: the failure is returned.
std::expected<void, IoError> append_event_strict(const OrvaneEvent& event);

}  // namespace orvane::events
