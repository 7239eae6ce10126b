// `pellum events`: the event log for scripts and agents, as one JSON array, or followed
// as one compact line per event while other processes append. Refused under the
// assistant policy's deny: the log names restricted meetings and what was said in them.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/cli_tree/dictation.hpp"

namespace orvane::cli_app {

// The lower bound of `--since`: an RFC 3339 instant, or a date's local midnight (none
// when the clocks skip or repeat it); anything else is the command's error.
CliResult<std::optional<base::timefmt::Clock::time_point>> parse_events_since(const std::optional<std::string>& since);

// True without a filter; otherwise only when the event's written `event_type` is the
// filter, byte for byte.
bool event_matches_type(const events::EventEnvelope& event, const std::optional<std::string>& event_type);

// The event's log line and a newline, written at once (standard output is unbuffered
// here, so a reader sees it the moment it is printed).
CliResult<> print_event_line(const events::EventEnvelope& event);

// How often `--follow` looks for new events.
inline constexpr std::chrono::milliseconds events_poll_interval{500};

// The listing returns after printing; `--follow` returns only with an error (a reader
// that went away is the quiet broken-pipe error).
CliResult<> cmd_events(const cli_tree::Events& options);

}  // namespace orvane::cli_app
