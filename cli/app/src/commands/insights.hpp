// `pellum insights`: the decisions, commitments and questions drawn from meeting
// summaries, filtered and printed as one JSON array. Under the assistant policy's deny,
// insights of a meeting the policy does not let it read are left out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/insights.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::cli_app {

// One printed row: the keys sorted, absent texts as null, participants always an array.
nlohmann::json insight_row(const events::InsightRecord& record);

// "YYYY-MM-DD" as a calendar date: the parser's error text when it is none.
std::expected<base::timefmt::DateTime, std::string> parse_calendar_date(std::string_view text);
// The date's local midnight; none when the clocks skip it or pass it twice.
std::optional<base::timefmt::Clock::time_point> local_midnight(const base::timefmt::DateTime& date);

CliResult<> cmd_insights(const cli_tree::Insights& options, const config::Config& config);

}  // namespace orvane::cli_app
