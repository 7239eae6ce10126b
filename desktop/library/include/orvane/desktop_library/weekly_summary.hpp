// The two digests of the user's last seven days: the weekly summary (recent notes,
// decision arcs, stale commitments, open actions and a fixed Monday brief) and the
// shorter proactive context (recent meetings and memos, stale commitments and the
// people the user is losing touch with), which never shows a restricted meeting. Both
// read the library live and write nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_state/library_records.hpp"
#include "orvane/graph/people.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/report_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::commands {

inline constexpr std::int64_t digest_stale_after_days = 7;
inline constexpr std::uint64_t losing_touch_limit = 4;

// `now` less 604,800 seconds, as local RFC 3339 time: the searches' `since`.
std::string seven_days_before(base::timefmt::Clock::time_point now);

// The digests' lines, each from the front of its list and at most `count` of them: the
// recent meetings (every kind but memos) and memos as "{title} ({date})", every hit as
// "- {title} ({date})", and a decision conflict as "- {topic} -> {latest decision}".
std::vector<std::string> format_recent_meetings(const std::vector<search::SearchHit>& hits, std::size_t count);
std::vector<std::string> format_recent_memos(const std::vector<search::SearchHit>& hits, std::size_t count);
std::vector<std::string> format_with_detail(const std::vector<search::SearchHit>& hits, std::size_t limit);
std::vector<std::string> format_transition(const std::vector<search::DecisionConflict>& conflicts, std::size_t limit);

struct WeeklyInputs {
  std::vector<search::SearchHit> recent;  // in the search's order
  search::ConsistencyReport consistency;
  std::vector<search::OpenActionItem> open_actions;
};
std::string weekly_summary_markdown(const WeeklyInputs& inputs);

struct ProactiveInputs {
  std::vector<search::SearchHit> recent;  // restricted meetings already left out
  std::vector<search::StaleCommitment> stale_commitments;
  std::optional<std::vector<graph::PersonSummary>> losing_touch;  // none: unavailable
};
desktop_state::library_records::ProactiveContextBundle proactive_context_bundle(const ProactiveInputs& inputs);

// The people graph's losing-touch list, or none when it cannot be had (the graph failed
// or answered another projection).
using LosingTouchSource = std::function<std::optional<std::vector<graph::PersonSummary>>(const config::Config&)>;
LosingTouchSource graph_losing_touch();

// Each fails with the library search's or a report's error.
std::expected<std::string, SearchError> build_weekly_summary(const config::Config& config,
                                                             base::timefmt::Clock::time_point now);
std::expected<desktop_state::library_records::ProactiveContextBundle, SearchError> build_proactive_context_bundle(
    const config::Config& config, base::timefmt::Clock::time_point now, const LosingTouchSource& losing_touch);

}  // namespace orvane::desktop_library::commands
