// The ranked answers. Each answer keeps at most `limit` + 1 items in a list ranked as
// they arrive, so memory stays bounded by the limit however many rows there are, and
// the result is the first `limit` of all rows sorted, whatever order the rows came in.
#include "orvane/graph_projection/projection_queries.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/graph_projection/person_selector.hpp"
#include "orvane/graph_projection/projection_database.hpp"
#include "orvane/graph_projection/request.hpp"
#include "query_rows.hpp"

namespace orvane::graph_projection {

namespace {

using namespace query_rows;

// The scans below read rows of one table (or one person's share of it), and every such
// row was an item the rebuild charged, so the projection's item bound also bounds them;
// a settled library (50,000 notes, 5,000 people and as many vocabulary persons) passes
// with room to spare.
constexpr std::uint64_t relationship_row_budget = projection_item_limit;
constexpr std::uint64_t topic_row_budget = projection_item_limit;
constexpr std::uint64_t commitment_scan_budget = projection_item_limit;
// An answer's rows, never more than a result may hold.
constexpr std::uint64_t commitment_row_budget = projection_result_limit;
constexpr std::uint64_t boost_row_budget = 10'000;
constexpr std::size_t boost_candidates = 200;
constexpr std::size_t summary_topic_count = 3;
constexpr double unreadable_days = 999.0;
constexpr const char* deadline_text = "graph corpus resource budget or deadline exceeded";

// The first `limit` items under `before`, kept while items arrive.
template <class T, class Before>
class RankedList {
 public:
  RankedList(std::uint64_t limit, Before before) : limit_(limit), before_(before) {}

  void push(T item) {
    const auto at = std::upper_bound(items_.begin(), items_.end(), item, before_);
    if (static_cast<std::uint64_t>(at - items_.begin()) >= limit_) return;
    items_.insert(at, std::move(item));
    if (items_.size() > limit_) items_.pop_back();
  }
  bool full() const { return items_.size() >= limit_; }
  std::vector<T> take() && { return std::move(items_); }
  const std::vector<T>& items() const { return items_; }

 private:
  std::uint64_t limit_;
  Before before_;
  std::vector<T> items_;
};

bool person_before(const graph::PersonSummary& a, const graph::PersonSummary& b) {
  // Scores that do not compare (NaN) fall through to the next key as if equal.
  if (a.score > b.score) return true;
  if (a.score < b.score) return false;
  if (a.meeting_count != b.meeting_count) return a.meeting_count > b.meeting_count;
  if (a.slug != b.slug) return a.slug < b.slug;
  return a.name < b.name;
}

bool commitment_before(const graph::Commitment& a, const graph::Commitment& b) { return commitment_order(a, b) < 0; }

// Whole hours from `last_seen` to `now`, truncated toward zero, as days; never negative.
// Counted in 128-bit nanoseconds: any four-digit year is further from now than the
// clock's own 64-bit nanoseconds reach.
double days_since(const std::string& last_seen, QueryClock::time_point now) {
  auto seen = base::timefmt::parse_rfc3339(last_seen);
  if (!seen) return unreadable_days;
  constexpr __int128 second = 1'000'000'000;
  const __int128 seen_ns = static_cast<__int128>(base::timefmt::unix_seconds(*seen)) * second + seen->nanosecond;
  const __int128 now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const auto hours = static_cast<std::int64_t>((now_ns - seen_ns) / (3600 * second));
  return std::max(static_cast<double>(hours) / 24.0, 0.0);
}

// SQLite counts each topic's rows: a much-met person's meetings give one row per topic
// name, not one per meeting and topic.
Graph<std::vector<std::string>> top_topics(Connection& db, const ProjectionDeadline& deadline, std::int64_t person) {
  auto topics = prepare(db, {"SELECT t.name, COUNT(*) FROM meeting_topics mt", "JOIN topics t ON mt.topic_id = t.id",
                             "JOIN people_meetings pm ON pm.meeting_id = mt.meeting_id",
                             "WHERE pm.person_id = ?1 AND pm.role IN ('attendee', 'speaker')", "GROUP BY t.name"});
  if (!topics) return std::unexpected(std::move(topics.error()));
  if (auto bound = topics->bind(1, person); !bound) return std::unexpected(GraphError(std::move(bound.error())));
  std::map<std::string, std::uint64_t> counts;
  for (std::uint64_t taken = 0;; ++taken) {
    auto row = fetch(*topics, deadline, taken, topic_row_budget, "graph topic-association budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto name = text(*topics, 0);
    auto count = integer(*topics, 1);
    if (const auto* failed = first_failure({failure_of(name), failure_of(count)})) return std::unexpected(*failed);
    counts[std::move(*name)] = static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
  }
  std::vector<std::pair<std::string, std::uint64_t>> ordered(counts.begin(), counts.end());
  // The map gives names in byte order; a stable sort by count keeps it among equals.
  std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> top;
  for (auto& [name, count] : ordered) {
    if (top.size() == summary_topic_count) break;
    top.push_back(std::move(name));
  }
  return top;
}

Graph<std::int64_t> open_commitment_count(Connection& db, std::int64_t person) {
  auto count =
      prepare(db, {"SELECT COUNT(*) FROM commitments WHERE person_id = ?1 AND status IN ('open', 'stale')"});
  if (!count) return std::unexpected(std::move(count.error()));
  if (auto bound = count->bind(1, person); !bound) return std::unexpected(GraphError(std::move(bound.error())));
  return single_integer(*count);
}

Graph<graph::PersonSummary> summarize(Connection& db, const ProjectionDeadline& deadline, std::int64_t id,
                               graph::PersonSummary person) {
  auto topics = top_topics(db, deadline, id);
  if (!topics) return std::unexpected(std::move(topics.error()));
  auto open = open_commitment_count(db, id);
  if (!open) return std::unexpected(std::move(open.error()));
  person.top_topics = std::move(*topics);
  person.open_commitments = *open;
  const double recency = 1.0 / (1.0 + person.days_since / 30.0);
  const double breadth = std::min(static_cast<double>(person.top_topics.size()) / 3.0, 1.0);
  person.score = static_cast<double>(person.meeting_count) * recency * breadth;
  return person;
}

Graph<void> charge_commitment(QueryByteBudget& budget, const graph::Commitment& c) {
  if (auto charged = charge(budget, {c.text, c.status, c.created_at, c.commitment_type, c.meeting_title,
                                     c.meeting_date});
      !charged)
    return charged;
  if (auto charged = charge(budget, c.due_date); !charged) return charged;
  return charge(budget, c.person_name);
}

std::int64_t bound_limit(std::uint64_t limit) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

// Lines shared by the two commitment answers that end in LIMIT.
constexpr std::string_view commitment_columns =
    "SELECT c.text, c.status, c.due_date, c.created_at, c.commitment_type,";

}  // namespace

std::weak_ordering commitment_order(const graph::Commitment& a, const graph::Commitment& b) {
  if (auto c = b.meeting_date <=> a.meeting_date; c != 0) return c;
  if (auto c = a.text <=> b.text; c != 0) return c;
  // std::optional orders none before any value.
  if (auto c = a.person_name <=> b.person_name; c != 0) return c;
  return a.commitment_type <=> b.commitment_type;
}

namespace {

// A ranked person and its row id, which the people projection's commitments need.
struct RankedPerson {
  graph::PersonSummary summary;
  std::int64_t id = 0;
};

bool ranked_before(const RankedPerson& a, const RankedPerson& b) { return person_before(a.summary, b.summary); }

Graph<std::vector<RankedPerson>> ranked_people(Connection& db, const ProjectionDeadline& deadline,
                                               RelationshipMode mode, std::uint64_t limit,
                                               QueryClock::time_point now) {
  const bool losing_mode = mode == RelationshipMode::LosingTouch;
  // Most met first: a score is never above its meeting count, so once the list is full
  // and a person's count is below the last kept score, nobody after them can enter, and
  // their topics need not be counted.
  auto people = losing_mode ? prepare(db, {"SELECT p.id, p.slug, p.name, p.meeting_count, p.last_seen",
                                           "FROM people p WHERE p.meeting_count >= 3 ORDER BY p.meeting_count DESC"})
                            : prepare(db, {"SELECT p.id, p.slug, p.name, p.meeting_count, p.last_seen FROM people p "
                                           "WHERE p.meeting_count > 0 ORDER BY p.meeting_count DESC"});
  if (!people) return std::unexpected(std::move(people.error()));
  RankedList<RankedPerson, decltype(&ranked_before)> ranked(limit, &ranked_before);
  for (std::uint64_t taken = 0;; ++taken) {
    auto row = fetch(*people, deadline, taken, relationship_row_budget, "graph relationship scan budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto id = integer(*people, 0);
    auto slug = text(*people, 1);
    auto name = text(*people, 2);
    auto count = integer(*people, 3);
    auto last_seen = text(*people, 4);
    if (const auto* failed = first_failure({failure_of(id), failure_of(slug), failure_of(name), failure_of(count),
                                            failure_of(last_seen)}))
      return std::unexpected(*failed);
    if (ranked.full() && static_cast<double>(*count) < ranked.items().back().summary.score) break;
    graph::PersonSummary person;
    person.slug = std::move(*slug);
    person.name = std::move(*name);
    person.meeting_count = *count;
    person.days_since = days_since(*last_seen, now);
    person.last_seen = std::move(*last_seen);
    person.losing_touch = person.meeting_count >= 3 && person.days_since > 21.0;
    if (losing_mode && !person.losing_touch) continue;
    auto summary = summarize(db, deadline, *id, std::move(person));
    if (!summary) return std::unexpected(std::move(summary.error()));
    ranked.push({std::move(*summary), *id});
  }
  QueryByteBudget budget;
  for (const RankedPerson& ranked_person : ranked.items()) {
    const graph::PersonSummary& p = ranked_person.summary;
    if (auto charged = charge(budget, {p.slug, p.name, p.last_seen}); !charged)
      return std::unexpected(std::move(charged.error()));
    for (const std::string& topic : p.top_topics)
      if (auto charged = charge(budget, {topic}); !charged) return std::unexpected(std::move(charged.error()));
  }
  return std::move(ranked).take();
}

}  // namespace

std::expected<std::vector<graph::PersonSummary>, GraphError> relationship_map(storage::sqlite::Connection& db,
                                                                       const ProjectionDeadline& deadline,
                                                                       RelationshipMode mode, std::uint64_t limit,
                                                                       QueryClock::time_point now) {
  if (limit > projection_result_limit) return refuse("graph relationship result limit exceeded");
  if (limit == 0) return std::vector<graph::PersonSummary>{};
  auto ranked = ranked_people(db, deadline, mode, limit, now);
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  std::vector<graph::PersonSummary> people;
  people.reserve(ranked->size());
  for (RankedPerson& p : *ranked) people.push_back(std::move(p.summary));
  return people;
}

std::expected<graph::PolicyPeopleProjection, GraphError> people_projection(storage::sqlite::Connection& db,
                                                                    const ProjectionDeadline& deadline,
                                                                    std::uint64_t limit, bool include_commitments,
                                                                    std::optional<graph::GraphStats> stats,
                                                                    QueryClock::time_point now) {
  if (limit > projection_result_limit) return refuse("graph people projection limit exceeded");
  graph::PolicyPeopleProjection projection{std::move(stats), {}, {}};
  if (limit == 0) return projection;
  auto ranked = ranked_people(db, deadline, RelationshipMode::RelationshipMap, limit, now);
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  for (const RankedPerson& p : *ranked) projection.people.push_back(p.summary);
  if (!include_commitments || ranked->empty()) return projection;

  // Only the returned people's commitments can be in the answer, and of each person only
  // their first `limit` in commitment order, so each person's are read through the
  // person index in that order, not every open commitment of the library.
  auto rows = prepare(db, {commitment_columns, "m.title, m.date, p.name", "FROM commitments c",
                           "JOIN meetings m ON c.meeting_id = m.id", "JOIN people p ON c.person_id = p.id",
                           "WHERE c.person_id = ?1 AND c.status IN ('open', 'stale')",
                           "ORDER BY m.date DESC, c.text ASC, c.commitment_type ASC", "LIMIT ?2"});
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (auto bound = rows->bind(2, bound_limit(limit)); !bound)
    return std::unexpected(GraphError(std::move(bound.error())));
  RankedList<graph::Commitment, decltype(&commitment_before)> commitments(limit, &commitment_before);
  std::uint64_t taken = 0;
  for (const RankedPerson& p : *ranked) {
    rows->reset(false);
    if (auto bound = rows->bind(1, p.id); !bound) return std::unexpected(GraphError(std::move(bound.error())));
    for (;; ++taken) {
      auto row = fetch(*rows, deadline, taken, commitment_scan_budget, "graph commitment scan budget exceeded");
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto commitment = read_commitment_row(*rows);
      if (!commitment) return std::unexpected(GraphError(std::move(commitment.error())));
      commitments.push(std::move(*commitment));
    }
  }
  QueryByteBudget budget;
  for (const graph::Commitment& c : commitments.items())
    if (auto charged = charge_commitment(budget, c); !charged) return std::unexpected(std::move(charged.error()));
  projection.commitments = std::move(commitments).take();
  return projection;
}

std::expected<std::vector<graph::Commitment>, GraphError> commitments_answer(storage::sqlite::Connection& db,
                                                                      const ProjectionDeadline& deadline,
                                                                      const std::optional<std::string>& selector,
                                                                      std::uint64_t limit) {
  std::optional<std::int64_t> person;
  if (selector) {
    // A blank selector, or one naming nobody, answers nobody's commitments, never all.
    auto selected = select_person(db, *selector, deadline);
    if (!selected) return std::unexpected(std::move(selected.error()));
    if (!*selected) return std::vector<graph::Commitment>{};
    person = *selected;
  }
  auto rows = prepare(db, {commitment_columns, "m.title, m.date, p.name", "FROM commitments c",
                           "JOIN meetings m ON c.meeting_id = m.id", "LEFT JOIN people p ON c.person_id = p.id",
                           person ? "WHERE c.status IN ('open', 'stale') AND c.person_id = ?1"
                                  : "WHERE c.status IN ('open', 'stale')",
                           "ORDER BY m.date DESC, c.text ASC, p.name ASC, c.commitment_type ASC",
                           person ? "LIMIT ?2" : "LIMIT ?1"});
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The person is ?1 and the limit ?2 when there is a person; the limit alone is ?1.
  if (person)
    if (auto bound = rows->bind(1, *person); !bound) return std::unexpected(GraphError(std::move(bound.error())));
  if (auto bound = rows->bind(person ? 2 : 1, bound_limit(limit)); !bound)
    return std::unexpected(GraphError(std::move(bound.error())));
  QueryByteBudget budget;
  std::vector<graph::Commitment> out;
  while (true) {
    auto row = fetch(*rows, deadline, out.size(), commitment_row_budget, "graph commitment result budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto commitment = read_commitment_row(*rows);
    if (!commitment) return std::unexpected(GraphError(std::move(commitment.error())));
    if (auto charged = charge_commitment(budget, *commitment); !charged)
      return std::unexpected(std::move(charged.error()));
    out.push_back(std::move(*commitment));
  }
  return out;
}

namespace {

struct BoostPerson {
  std::string slug;
  std::string name;
  std::int64_t meeting_count = 0;
  std::string last_seen;
};

struct BoostMeeting {
  std::string title;
  std::string date;
};

Graph<std::vector<BoostPerson>> boost_people(Connection& db, const ProjectionDeadline& deadline) {
  // Only the first candidates are used: SQLite sorts and keeps those, in the order a
  // stable sort of the table's rows by count and last seen would give.
  auto rows = prepare(db, {"SELECT slug, name, meeting_count, last_seen FROM people",
                           "ORDER BY meeting_count DESC, last_seen DESC, id ASC LIMIT ?1"});
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (auto bound = rows->bind(1, static_cast<std::int64_t>(boost_candidates)); !bound)
    return std::unexpected(GraphError(std::move(bound.error())));
  QueryByteBudget budget;
  std::vector<BoostPerson> people;
  while (true) {
    auto row = fetch(*rows, deadline, people.size(), boost_row_budget, deadline_text);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto slug = text(*rows, 0);
    auto name = text(*rows, 1);
    auto count = integer(*rows, 2);
    auto last_seen = text(*rows, 3);
    if (const auto* failed =
            first_failure({failure_of(slug), failure_of(name), failure_of(count), failure_of(last_seen)}))
      return std::unexpected(*failed);
    if (auto charged = charge(budget, {*slug, *name, *last_seen}); !charged)
      return std::unexpected(std::move(charged.error()));
    people.push_back({std::move(*slug), std::move(*name), *count, std::move(*last_seen)});
  }
  return people;
}

// The most recent first, the table's order among equal dates.
Graph<std::vector<BoostMeeting>> boost_meetings(Connection& db, const ProjectionDeadline& deadline) {
  auto rows = prepare(db, {"SELECT title, date FROM meetings ORDER BY date DESC, id ASC LIMIT ?1"});
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (auto bound = rows->bind(1, static_cast<std::int64_t>(boost_candidates)); !bound)
    return std::unexpected(GraphError(std::move(bound.error())));
  QueryByteBudget budget;
  std::vector<BoostMeeting> meetings;
  while (true) {
    auto row = fetch(*rows, deadline, meetings.size(), boost_row_budget, deadline_text);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto title = text(*rows, 0);
    auto date = text(*rows, 1);
    if (const auto* failed = first_failure({failure_of(title), failure_of(date)})) return std::unexpected(*failed);
    if (auto charged = charge(budget, {*title, *date}); !charged) return std::unexpected(std::move(charged.error()));
    meetings.push_back({std::move(*title), std::move(*date)});
  }
  return meetings;
}

}  // namespace

std::expected<std::vector<std::string>, GraphError> boost_phrases_answer(storage::sqlite::Connection& db,
                                                                         const ProjectionDeadline& deadline,
                                                                         std::uint64_t limit) {
  std::vector<std::string> phrases;
  if (limit == 0) return phrases;
  std::set<std::string> seen;
  auto people = boost_people(db, deadline);
  if (!people) return std::unexpected(std::move(people.error()));
  for (std::size_t i = 0; i < std::min(people->size(), boost_candidates); ++i) {
    const BoostPerson& person = (*people)[i];
    if (auto phrase = boost_phrase_candidate(person.name, person.slug))
      push_boost_phrase(phrases, seen, std::move(*phrase), limit);
    if (phrases.size() >= limit) return phrases;
  }
  auto meetings = boost_meetings(db, deadline);
  if (!meetings) return std::unexpected(std::move(meetings.error()));
  for (std::size_t i = 0; i < std::min(meetings->size(), boost_candidates); ++i) {
    for (const std::string& piece : title_phrase_candidates((*meetings)[i].title)) {
      if (auto phrase = boost_phrase_candidate(piece, std::nullopt))
        push_boost_phrase(phrases, seen, std::move(*phrase), limit);
      if (phrases.size() >= limit) return phrases;
    }
  }
  return phrases;
}

std::optional<std::string> boost_phrase_candidate(std::string_view text, std::optional<std::string_view> slug) {
  std::string_view candidate = base::text::trim_raw(text);
  while (!candidate.empty() && (candidate.front() == '\'' || candidate.front() == '"')) candidate.remove_prefix(1);
  while (!candidate.empty() && (candidate.back() == '\'' || candidate.back() == '"')) candidate.remove_suffix(1);
  if (candidate.size() < 3) return std::nullopt;
  if (slug) {
    if (*slug == "unknown" || *slug == "unknown-speaker") return std::nullopt;
    if (slug->size() >= 8 && (slug->starts_with("speaker-") || slug->starts_with("unknown-"))) return std::nullopt;
  }
  static constexpr std::string_view placeholders[] = {"unknown",   "unknown speaker", "speaker 0",
                                                      "speaker 1", "speaker 2",       "speaker 3"};
  const std::string lower = base::text::to_lower(candidate);
  if (std::ranges::find(placeholders, lower) != std::end(placeholders)) return std::nullopt;
  const bool marked =
      std::ranges::any_of(candidate, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
  if (!marked) return std::nullopt;
  return std::string(candidate);
}

void push_boost_phrase(std::vector<std::string>& phrases, std::set<std::string>& seen, std::string phrase,
                       std::uint64_t limit) {
  if (phrases.size() >= limit) return;
  if (!seen.insert(base::text::to_lower(phrase)).second) return;
  phrases.push_back(std::move(phrase));
}

std::vector<std::string> title_phrase_candidates(std::string_view title) {
  constexpr std::string_view em_dash = "\u2014";
  std::vector<std::string> pieces(1);
  for (std::size_t at = 0; at < title.size();) {
    if (title[at] == '&' || title[at] == ',' || title[at] == '|') {
      pieces.emplace_back();
      ++at;
    } else if (title.substr(at).starts_with(em_dash)) {
      pieces.emplace_back();
      at += em_dash.size();
    } else {
      pieces.back() += title[at++];
    }
  }
  return pieces;
}

}  // namespace orvane::graph_projection
