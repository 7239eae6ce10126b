// The person profile. Meetings, decisions and topics come from the meetings the person
// attended or spoke in; a meeting that only mentions them adds nothing there, though
// their commitments from it are listed. Each list is held whole up to its row budget,
// sorted stably and cut, since its order keys are not the statement's.
#include "orvane/graph_projection/person_profile.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/graph_projection/person_selector.hpp"
#include "query_rows.hpp"

namespace orvane::graph_projection {

namespace {

using namespace query_rows;

constexpr std::uint64_t profile_row_budget = 10'000;
constexpr std::uint64_t profile_topic_budget = 100'000;
constexpr std::size_t recent_meeting_count = 5;
constexpr std::size_t open_intent_count = 10;
constexpr std::size_t recent_decision_count = 5;
constexpr std::size_t profile_topic_count = 5;

template <class T>
void keep_first(std::vector<T>& items, std::size_t n) {
  if (items.size() > n) items.resize(n);
}

Graph<Statement> person_statement(Connection& db, std::initializer_list<std::string_view> lines, std::int64_t person) {
  auto statement = prepare(db, lines);
  if (!statement) return statement;
  if (auto bound = statement->bind(1, person); !bound) return std::unexpected(GraphError(std::move(bound.error())));
  return statement;
}

Graph<std::vector<graph::PolicyMeetingReference>> recent_meetings(Connection& db, const ProjectionDeadline& deadline,
                                                           std::int64_t person, QueryByteBudget& budget) {
  auto rows = person_statement(db,
                               {"SELECT m.path, m.title, m.date, m.content_type", "FROM meetings m",
                                "JOIN people_meetings pm ON pm.meeting_id = m.id",
                                "WHERE pm.person_id = ?1 AND pm.role IN ('attendee', 'speaker')"},
                               person);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<graph::PolicyMeetingReference> meetings;
  while (true) {
    auto row = fetch(*rows, deadline, meetings.size(), profile_row_budget,
                     "graph profile meeting result budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto path = text(*rows, 0);
    auto title = text(*rows, 1);
    auto date = text(*rows, 2);
    auto type = text(*rows, 3);
    if (const auto* failed = first_failure({failure_of(path), failure_of(title), failure_of(date), failure_of(type)}))
      return std::unexpected(*failed);
    if (auto charged = charge(budget, {*path, *title, *date, *type}); !charged)
      return std::unexpected(std::move(charged.error()));
    meetings.push_back({std::move(*path), std::move(*title), std::move(*date), std::move(*type)});
  }
  std::ranges::stable_sort(meetings, [](const graph::PolicyMeetingReference& a, const graph::PolicyMeetingReference& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.path.compare(b.path) < 0;  // component by component
  });
  keep_first(meetings, recent_meeting_count);
  return meetings;
}

Graph<std::vector<graph::PolicyIntentReference>> open_intents(Connection& db, const ProjectionDeadline& deadline,
                                                       std::int64_t person, QueryByteBudget& budget) {
  auto rows = person_statement(db,
                               {"SELECT m.path, m.title, m.date, m.content_type,",
                                "c.commitment_type, c.text, p.name, c.status, c.due_date", "FROM commitments c",
                                "JOIN meetings m ON m.id = c.meeting_id", "LEFT JOIN people p ON p.id = c.person_id",
                                "WHERE c.person_id = ?1 AND c.status IN ('open', 'stale')"},
                               person);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<graph::PolicyIntentReference> intents;
  while (true) {
    auto row = fetch(*rows, deadline, intents.size(), profile_row_budget,
                     "graph profile commitment result budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto path = text(*rows, 0);
    auto title = text(*rows, 1);
    auto date = text(*rows, 2);
    auto type = text(*rows, 3);
    auto commitment_type = text(*rows, 4);
    auto what = text(*rows, 5);
    auto who = optional_text(*rows, 6);
    auto status = text(*rows, 7);
    auto by_date = optional_text(*rows, 8);
    if (const auto* failed = first_failure({failure_of(path), failure_of(title), failure_of(date), failure_of(type),
                                            failure_of(commitment_type), failure_of(what), failure_of(who),
                                            failure_of(status), failure_of(by_date)}))
      return std::unexpected(*failed);
    for (auto charged : {charge(budget, {*path, *title, *date, *type, *what, *status}), charge(budget, *who),
                         charge(budget, *by_date)})
      if (!charged) return std::unexpected(std::move(charged.error()));
    graph::PolicyIntentReference intent;
    intent.path = std::move(*path);
    intent.title = std::move(*title);
    intent.date = std::move(*date);
    intent.content_type = std::move(*type);
    intent.kind = *commitment_type == "action_item" ? note::markdown::IntentKind::ActionItem
                                                    : note::markdown::IntentKind::Commitment;
    intent.what = std::move(*what);
    intent.who = std::move(*who);
    intent.status = std::move(*status);
    intent.by_date = std::move(*by_date);
    intents.push_back(std::move(intent));
  }
  std::ranges::stable_sort(intents, [](const graph::PolicyIntentReference& a, const graph::PolicyIntentReference& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.what < b.what;
  });
  keep_first(intents, open_intent_count);
  return intents;
}

Graph<std::vector<graph::PolicyDecisionReference>> recent_decisions(Connection& db, const ProjectionDeadline& deadline,
                                                             std::int64_t person, QueryByteBudget& budget) {
  auto rows = person_statement(db,
                               {"SELECT m.path, m.title, m.date, d.text, d.authority", "FROM decisions d",
                                "JOIN meetings m ON m.id = d.meeting_id",
                                "JOIN people_meetings pm ON pm.meeting_id = m.id",
                                "WHERE pm.person_id = ?1 AND pm.role IN ('attendee', 'speaker')"},
                               person);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<graph::PolicyDecisionReference> decisions;
  while (true) {
    auto row = fetch(*rows, deadline, decisions.size(), profile_row_budget,
                     "graph profile decision result budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto path = text(*rows, 0);
    auto title = text(*rows, 1);
    auto date = text(*rows, 2);
    auto what = text(*rows, 3);
    auto authority = optional_text(*rows, 4);
    if (const auto* failed = first_failure(
            {failure_of(path), failure_of(title), failure_of(date), failure_of(what), failure_of(authority)}))
      return std::unexpected(*failed);
    for (auto charged : {charge(budget, {*path, *title, *date, *what}), charge(budget, *authority)})
      if (!charged) return std::unexpected(std::move(charged.error()));
    graph::PolicyDecisionReference decision;
    decision.path = std::move(*path);
    decision.title = std::move(*title);
    decision.date = std::move(*date);
    decision.what = std::move(*what);
    decision.authority = std::move(*authority);
    decisions.push_back(std::move(decision));
  }
  std::ranges::stable_sort(decisions, [](const graph::PolicyDecisionReference& a, const graph::PolicyDecisionReference& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.what < b.what;
  });
  keep_first(decisions, recent_decision_count);
  return decisions;
}

Graph<std::vector<graph::PolicyTopicSummary>> top_topics(Connection& db, const ProjectionDeadline& deadline,
                                                  std::int64_t person, QueryByteBudget& budget) {
  auto rows = person_statement(db,
                               {"SELECT t.name", "FROM meeting_topics mt", "JOIN topics t ON t.id = mt.topic_id",
                                "JOIN people_meetings pm ON pm.meeting_id = mt.meeting_id",
                                "WHERE pm.person_id = ?1 AND pm.role IN ('attendee', 'speaker')"},
                               person);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<std::string, std::uint64_t> counts;
  for (std::uint64_t taken = 0;; ++taken) {
    auto row = fetch(*rows, deadline, taken, profile_topic_budget, "graph profile topic budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto name = text(*rows, 0);
    if (!name) return std::unexpected(std::move(name.error()));
    const auto known = counts.find(*name);
    if (known != counts.end()) {
      if (known->second != std::numeric_limits<std::uint64_t>::max()) ++known->second;
      continue;
    }
    if (auto charged = charge(budget, {*name}); !charged) return std::unexpected(std::move(charged.error()));
    counts.emplace(std::move(*name), 1);
  }
  std::vector<graph::PolicyTopicSummary> topics;
  topics.reserve(counts.size());
  for (auto& [name, count] : counts) topics.push_back({name, count});
  // The map gives names in byte order; a stable sort by count keeps it among equals.
  std::ranges::stable_sort(topics, [](const auto& a, const auto& b) { return a.count > b.count; });
  keep_first(topics, profile_topic_count);
  return topics;
}

}  // namespace

std::expected<graph::PolicyPersonProfile, GraphError> person_profile(storage::sqlite::Connection& db,
                                                              std::string_view selector,
                                                              const ProjectionDeadline& deadline) {
  auto selected = select_person(db, selector, deadline);
  if (!selected) return std::unexpected(std::move(selected.error()));
  graph::PolicyPersonProfile profile;
  if (!*selected) {
    profile.name = std::string(base::text::trim_raw(selector));
    return profile;
  }
  const std::int64_t person = **selected;
  QueryByteBudget budget;
  auto name_statement = person_statement(db, {"SELECT name FROM people WHERE id = ?1"}, person);
  if (!name_statement) return std::unexpected(std::move(name_statement.error()));
  auto name = single_text(*name_statement);
  if (!name) return std::unexpected(std::move(name.error()));
  if (auto charged = charge(budget, {*name}); !charged) return std::unexpected(std::move(charged.error()));
  profile.name = std::move(*name);

  auto meetings = recent_meetings(db, deadline, person, budget);
  if (!meetings) return std::unexpected(std::move(meetings.error()));
  auto intents = open_intents(db, deadline, person, budget);
  if (!intents) return std::unexpected(std::move(intents.error()));
  auto decisions = recent_decisions(db, deadline, person, budget);
  if (!decisions) return std::unexpected(std::move(decisions.error()));
  auto topics = top_topics(db, deadline, person, budget);
  if (!topics) return std::unexpected(std::move(topics.error()));
  profile.recent_meetings = std::move(*meetings);
  profile.open_intents = std::move(*intents);
  profile.recent_decisions = std::move(*decisions);
  profile.top_topics = std::move(*topics);
  return profile;
}

}  // namespace orvane::graph_projection
