// Meeting insights: the decisions, commitments and open questions of a finished
// meeting's summary, drawn by fixed phrase lists, an owner prefix, deadline markers and
// topic separators (no model call), appended to the event log once per meeting and
// read back with filters.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/events/kinds.hpp"

namespace orvane::events {

// The four lists of a summary the insights are drawn from, one item per line.
struct SummaryLists {
  std::span<const std::string> decisions;
  std::span<const std::string> action_items;
  std::span<const std::string> open_questions;
  std::span<const std::string> commitments;
};

// What makes two insights the same: the texts trimmed and lower-cased, and the kind;
// confidence and participants do not count.
struct InsightKey {
  InsightKind kind = InsightKind::Decision;
  std::string content;
  std::string source_meeting;
  std::optional<std::string> owner;
  std::optional<std::string> deadline;
  std::optional<std::string> topic;

  static InsightKey from_insight(const MeetingInsight& insight);
  auto operator<=>(const InsightKey&) const = default;
};

// Every member absent: no filtering.
struct InsightFilter {
  std::optional<std::size_t> limit;  // the most recent this many
  std::optional<std::string> participant;
  std::optional<base::timefmt::Clock::time_point> since;
  std::optional<InsightConfidence> min_confidence;
  std::optional<InsightKind> kind;
};

struct InsightRecord {
  MeetingInsight insight;
  base::timefmt::DateTime timestamp;  // of the event that carried it
  std::string meeting_title;
};

// Appends the summary's insights that the log does not hold yet for `source_meeting`
// (compared trimmed and lower-cased). A failed append is only logged.
void emit_insights_from_summary(const SummaryLists& summary, std::string_view source_meeting,
                                std::string_view meeting_title, std::span<const std::string> participants);

// The logged insights that pass the filter, in log order.
std::vector<InsightRecord> read_insights(const InsightFilter& filter = {});

// "@owner: rest": the owner and the rest, both trimmed; otherwise no owner and the text
// unchanged.
std::pair<std::optional<std::string>, std::string> split_owner(std::string_view text);

// A deadline named by "(due …)", "(by …)", "(deadline …)" or a plain "by …", lower-cased.
std::optional<std::string> extract_deadline(std::string_view text);

// The keys of the records that belong to `source_meeting` (compared trimmed and lower-cased).
std::set<InsightKey> insight_keys_for_meeting(std::span<const InsightRecord> records, std::string_view source_meeting);

// Appends the insight unless its key is in `known`; adds the key. True when appended
// (or tried: a failed append is only logged).
bool append_insight_event(std::set<InsightKey>& known, const MeetingInsight& insight, std::string_view meeting_title);

}  // namespace orvane::events
