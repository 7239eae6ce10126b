// The weekly summary and the proactive context bundle: the library's last seven days
// searched once, the consistency report and the open actions read beside it, and the
// people graph asked who the user is losing touch with.
#include "orvane/desktop_library/weekly_summary.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/graph_projection/graph_worker.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::desktop_library::commands {

using desktop_state::library_records::ProactiveContextBundle;

namespace {

constexpr std::string_view unavailable_alerts = "relationship alerts unavailable (projection could not be verified)";

// The first `cap` items that `keep` takes, one line each.
template <class T, class Keep, class Line>
std::vector<std::string> lines_of(const std::vector<T>& items, std::size_t cap, Keep keep, Line line) {
  std::vector<std::string> lines;
  for (const T& item : items) {
    if (lines.size() == cap) break;
    if (keep(item)) lines.push_back(line(item));
  }
  return lines;
}

// The lines joined by line feeds, each after `bullet`, and how many there are; the fixed
// line when there are none.
std::pair<std::string, std::uint64_t> block(const std::vector<std::string>& lines, std::string_view empty,
                                            std::string_view bullet = "") {
  if (lines.empty()) return {std::string(empty), 0};
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += '\n';
    text += bullet;
    text += lines[i];
  }
  return {std::move(text), lines.size()};
}

constexpr auto every = [](const auto&) { return true; };

std::string title_and_date(const search::SearchHit& hit) { return fmt::format("{} ({})", hit.title, hit.date); }

std::string stale_line(const search::StaleCommitment& stale) {
  const auto& who = stale.entry.who;
  return fmt::format("- {}{}", stale.entry.what, who && !note::markdown::is_unassigned(*who) ? fmt::format(" ({})", *who) : "");
}

std::string action_line(const search::OpenActionItem& item) {
  const std::string owner = note::markdown::is_unassigned(item.assignee) ? "" : item.assignee + ": ";
  return fmt::format("- {}{}{}", owner, item.task, item.due ? fmt::format(" (due {})", *item.due) : "");
}

// Halves away from zero, printed as a whole number.
std::string whole_days(double days) {
  const double rounded = std::round(days);
  if (!std::isfinite(rounded) || std::fabs(rounded) >= 9e18) return fmt::format("{:.0f}", rounded);
  return fmt::format("{}", static_cast<std::int64_t>(rounded));
}

std::string person_line(const graph::PersonSummary& person) {
  return fmt::format("- {} (last {}d ago)", person.name, whole_days(person.days_since));
}

bool is_memo(const search::SearchHit& hit) { return hit.content_type == "memo"; }
bool is_not_memo(const search::SearchHit& hit) { return !is_memo(hit); }

std::expected<std::vector<search::SearchHit>, SearchError> last_week(const config::Config& config,
                                                                     base::timefmt::Clock::time_point now,
                                                                     bool include_restricted) {
  search::SearchFilters filters;
  filters.since = seven_days_before(now);
  filters.include_restricted = include_restricted;
  return search::search_with_mode("", config, filters, search::SearchMode::Auto);
}

std::expected<search::ConsistencyReport, SearchError> consistency(const config::Config& config) {
  return search::consistency_report(config, std::nullopt, digest_stale_after_days);
}

}  // namespace

std::vector<std::string> format_recent_meetings(const std::vector<search::SearchHit>& hits, std::size_t count) {
  return lines_of(hits, count, is_not_memo, title_and_date);
}

std::vector<std::string> format_recent_memos(const std::vector<search::SearchHit>& hits, std::size_t count) {
  return lines_of(hits, count, is_memo, title_and_date);
}

std::vector<std::string> format_with_detail(const std::vector<search::SearchHit>& hits, std::size_t limit) {
  return lines_of(hits, limit, every, [](const search::SearchHit& hit) { return "- " + title_and_date(hit); });
}

std::vector<std::string> format_transition(const std::vector<search::DecisionConflict>& conflicts, std::size_t limit) {
  return lines_of(conflicts, limit, every, [](const search::DecisionConflict& conflict) {
    return fmt::format("- {} -> {}", conflict.topic, conflict.latest.what);
  });
}

std::string seven_days_before(base::timefmt::Clock::time_point now) {
  return base::timefmt::rfc3339_local(now - std::chrono::seconds(604'800));
}

std::string weekly_summary_markdown(const WeeklyInputs& in) {
  const auto recent = block(format_with_detail(in.recent, 6), "- No meetings or memos in the last 7 days.");
  const auto arcs = block(format_transition(in.consistency.decision_conflicts, 5), "- No conflicting decision arcs detected.");
  const auto stale = block(lines_of(in.consistency.stale_commitments, 5, every, stale_line), "- No stale commitments detected.");
  const auto actions = block(lines_of(in.open_actions, 6, every, action_line), "- No open action items found.");
  return fmt::format(
      "# Weekly Summary\n\n## Volume\n\n- {} meeting or memo artifact(s) in the last 7 days.\n\n"
      "## Recent Meetings\n\n{}\n\n## Decision Arcs\n\n{}\n\n## Stale Commitments\n\n{}\n\n## Open Actions\n\n{}\n\n"
      "## Monday Brief\n\n- Confirm the highest-risk open commitment.\n"
      "- Review the most important decision conflict before the next meeting.\n"
      "- Turn the most important meeting into a durable artifact if it is still only in transcript form.\n",
      in.recent.size(), recent.first, arcs.first, stale.first, actions.first);
}

ProactiveContextBundle proactive_context_bundle(const ProactiveInputs& in) {
  const auto meetings = block(format_recent_meetings(in.recent, 4), "- No recent meetings.", "- ");
  const auto memos = block(format_recent_memos(in.recent, 4), "- No recent memos.", "- ");
  const auto stale = block(lines_of(in.stale_commitments, 4, every, stale_line), "- No stale commitments.");
  std::pair<std::string, std::uint64_t> people{
      "- Relationship alerts are unavailable because the bounded live projection could not be verified.", 0};
  std::string alerts(unavailable_alerts);
  if (in.losing_touch) {
    people = block(lines_of(*in.losing_touch, losing_touch_limit, every, person_line), "- No losing-touch alerts.");
    alerts = fmt::format("{} losing-touch alerts", people.second);
  }
  ProactiveContextBundle bundle;
  bundle.markdown = fmt::format(
      "# Proactive Context\n\n## Recent Meetings\n\n{}\n\n## Recent Memos\n\n{}\n\n## Stale Commitments\n\n{}\n\n"
      "## Losing Touch\n\n{}\n",
      meetings.first, memos.first, stale.first, people.first);
  bundle.summary = fmt::format("{} meetings \u00b7 {} memos \u00b7 {} stale commitments \u00b7 {}", meetings.second,
                               memos.second, stale.second, alerts);
  bundle.recent_meeting_count = meetings.second;
  bundle.recent_memo_count = memos.second;
  bundle.stale_commitment_count = stale.second;
  bundle.losing_touch_count = people.second;
  return bundle;
}

LosingTouchSource graph_losing_touch() {
  return [](const config::Config& config) -> std::optional<std::vector<graph::PersonSummary>> {
    graph_projection::PolicyProjectionRequest request;
    request.value = graph_projection::PolicyProjectionRequest::LosingTouch{losing_touch_limit};
    auto answer = graph_projection::graph_worker::run_policy_projection_worker(config, request);
    if (!answer || answer->operation != graph::ProjectionOperation::LosingTouch) return std::nullopt;
    const auto* people = std::get_if<std::vector<graph::PersonSummary>>(&answer->value);
    if (people == nullptr) return std::nullopt;
    return *people;
  };
}

std::expected<std::string, SearchError> build_weekly_summary(const config::Config& config,
                                                             base::timefmt::Clock::time_point now) {
  WeeklyInputs inputs;
  auto recent = last_week(config, now, true);
  if (!recent) return std::unexpected(std::move(recent.error()));
  inputs.recent = std::move(*recent);
  auto report = consistency(config);
  if (!report) return std::unexpected(std::move(report.error()));
  inputs.consistency = std::move(*report);
  auto actions = search::find_open_actions(config, std::nullopt, true);
  if (!actions) return std::unexpected(std::move(actions.error()));
  inputs.open_actions = std::move(*actions);
  return weekly_summary_markdown(inputs);
}

std::expected<ProactiveContextBundle, SearchError> build_proactive_context_bundle(
    const config::Config& config, base::timefmt::Clock::time_point now, const LosingTouchSource& losing_touch) {
  ProactiveInputs inputs;
  auto recent = last_week(config, now, false);
  if (!recent) return std::unexpected(std::move(recent.error()));
  inputs.recent = std::move(*recent);
  auto report = consistency(config);
  if (!report) return std::unexpected(std::move(report.error()));
  inputs.stale_commitments = std::move(report->stale_commitments);
  if (losing_touch) inputs.losing_touch = losing_touch(config);
  return proactive_context_bundle(inputs);
}

}  // namespace orvane::desktop_library::commands
