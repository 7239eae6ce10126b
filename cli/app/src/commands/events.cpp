#include "commands/events.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/insights.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/events/log.hpp"

namespace orvane::cli_app {

namespace {

using base::timefmt::Clock;
using events::EventEnvelope;

constexpr std::string_view policy_refusal = "event reads and subscriptions are unavailable under the active assistant policy";

// The selection both modes start from, oldest first. The limit counts the events of the
// type asked for, and the read keeps no more than that many as it goes.
std::vector<EventEnvelope> select_events(const cli_tree::Events& options, std::optional<Clock::time_point> since) {
  events::EventFilter of_type;
  if (options.event_type) of_type = [&](const EventEnvelope& e) { return event_matches_type(e, options.event_type); };
  std::vector<EventEnvelope> selected =
      options.since_seq
          ? events::read_events_since_seq(*options.since_seq, options.follow ? std::nullopt : std::optional(options.limit),
                                          of_type)
          : events::read_events(since, options.limit, of_type);
  if (selected.size() > options.limit) {
    // Paging forward by cursor keeps the oldest after it; a listing by time the newest.
    const auto excess = static_cast<std::ptrdiff_t>(selected.size() - options.limit);
    if (options.since_seq)
      selected.erase(selected.end() - excess, selected.end());
    else
      selected.erase(selected.begin(), selected.begin() + excess);
  }
  return selected;
}

CliResult<> list_events(const std::vector<EventEnvelope>& selected) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  // The log line is the printed record: nothing added, removed or renamed.
  for (const EventEnvelope& e : selected) array.push_back(nlohmann::ordered_json::parse(events::event_line(e)));
  return out_json(array);
}

CliResult<> follow_events(const cli_tree::Events& options, const std::vector<EventEnvelope>& selected,
                          std::uint64_t latest_before_read) {
  std::uint64_t cursor = options.since_seq.value_or(0);
  for (const EventEnvelope& e : selected) {
    if (auto printed = print_event_line(e); !printed) return printed;
    cursor = std::max(cursor, e.seq);
  }
  // Nothing to start from: follow only what comes next. The number is taken before the
  // selection was read, so an event appended meanwhile is not lost between the two.
  if (!options.since_seq && selected.empty()) cursor = latest_before_read;
  for (;;) {
    std::this_thread::sleep_for(events_poll_interval);  // resumes after a signal
    for (const EventEnvelope& e : events::read_events_since_seq(cursor)) {
      if (event_matches_type(e, options.event_type))
        if (auto printed = print_event_line(e); !printed) return printed;
      cursor = std::max(cursor, e.seq);
    }
  }
}

}  // namespace

CliResult<std::optional<Clock::time_point>> parse_events_since(const std::optional<std::string>& since) {
  if (!since) return std::optional<Clock::time_point>{};
  if (auto instant = base::timefmt::parse_rfc3339(*since))
    return std::optional<Clock::time_point>{base::timefmt::to_time_point(*instant)};
  if (auto date = parse_calendar_date(*since)) return local_midnight(*date);
  return std::unexpected(CliError(fmt::format("invalid --since value '{}' (expected YYYY-MM-DD or RFC3339)", *since)));
}

bool event_matches_type(const EventEnvelope& event, const std::optional<std::string>& event_type) {
  // The written `event_type` is what the printed record carries, older spellings
  // included: they are read as their kind and written with its current name.
  return !event_type || events::event_type_of(events::kind_of(event.event)) == *event_type;
}

CliResult<> print_event_line(const EventEnvelope& event) { return out(events::event_line(event) + "\n"); }

CliResult<> cmd_events(const cli_tree::Events& options) {
  if (!restricted_policy_allows()) return std::unexpected(CliError(std::string(policy_refusal)));
  if (options.since && options.since_seq)
    return std::unexpected(CliError("use either --since or --since-seq, not both"));
  if (options.follow && !restricted_policy_allows()) return std::unexpected(CliError(std::string(policy_refusal)));
  auto since = parse_events_since(options.since);
  if (!since) return std::unexpected(usage_refusal({"events"}, since.error()));
  if (!options.follow) return list_events(select_events(options, *since));
  const std::uint64_t latest = options.since_seq ? 0 : events::latest_event_seq();
  return follow_events(options, select_events(options, *since), latest);
}

}  // namespace orvane::cli_app
