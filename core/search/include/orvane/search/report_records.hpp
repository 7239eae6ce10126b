// The records the cross-meeting reports return: references to a meeting, one of its
// intents or decisions, counted topics, open action items, and the four reports built
// from them. Each is written as JSON with its members in the order declared here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/note/intent_kind.hpp"

namespace orvane::search {

struct MeetingReference {
  std::string path;
  std::string title;
  std::string date;  // RFC 3339 with the note's own offset
  std::string content_type;

  static const json::Record<MeetingReference>& json_record();
  bool operator==(const MeetingReference&) const = default;
};

struct IntentReference {
  std::string path;
  std::string title;
  std::string date;
  std::string content_type;
  note::markdown::IntentKind kind = note::markdown::IntentKind::ActionItem;
  std::string what;
  std::optional<std::string> who;  // null when absent
  std::optional<std::string> who_original;    // left out when absent
  std::optional<std::string> who_provenance;  // left out when absent
  std::string status;
  std::optional<std::string> by_date;  // null when absent

  static const json::Record<IntentReference>& json_record();
  bool operator==(const IntentReference&) const = default;
};

struct DecisionReference {
  std::string path;
  std::string title;
  std::string date;
  std::string what;
  std::optional<std::string> who;             // null when absent
  std::optional<std::string> who_original;    // left out when absent
  std::optional<std::string> who_provenance;  // left out when absent
  std::optional<std::string> by_date;         // null when absent
  std::optional<std::string> authority;       // left out when absent

  static const json::Record<DecisionReference>& json_record();
  bool operator==(const DecisionReference&) const = default;
};

struct TopicSummary {
  std::string topic;
  std::uint64_t count = 0;

  static const json::Record<TopicSummary>& json_record();
  bool operator==(const TopicSummary&) const = default;
};

struct OpenActionItem {
  std::string meeting_path;
  std::string meeting_title;
  std::string meeting_date;
  std::string assignee;
  std::string task;
  std::optional<std::string> due;  // null when absent

  static const json::Record<OpenActionItem>& json_record();
  bool operator==(const OpenActionItem&) const = default;
};

struct PersonProfile {
  std::string name;
  std::vector<MeetingReference> recent_meetings;  // at most 5
  std::vector<IntentReference> open_intents;      // at most 10
  std::vector<DecisionReference> recent_decisions;  // at most 5
  std::vector<TopicSummary> top_topics;             // at most 5

  static const json::Record<PersonProfile>& json_record();
  bool operator==(const PersonProfile&) const = default;
};

struct DecisionConflict {
  std::string topic;
  DecisionReference latest;
  std::vector<DecisionReference> previous;  // oldest first
  std::optional<std::string> resolution;    // left out when absent

  static const json::Record<DecisionConflict>& json_record();
  bool operator==(const DecisionConflict&) const = default;
};

struct StaleCommitment {
  note::markdown::IntentKind kind = note::markdown::IntentKind::ActionItem;
  DecisionReference entry;
  std::uint64_t meetings_since = 0;
  std::int64_t age_days = 0;
  std::vector<std::string> reasons;
  std::optional<MeetingReference> latest_follow_up;  // null when there is none

  static const json::Record<StaleCommitment>& json_record();
  bool operator==(const StaleCommitment&) const = default;
};

struct ConsistencyReport {
  std::vector<DecisionConflict> decision_conflicts;
  std::vector<StaleCommitment> stale_commitments;

  static const json::Record<ConsistencyReport>& json_record();
  bool operator==(const ConsistencyReport&) const = default;
};

struct ResearchContext {
  std::string query;
  std::vector<DecisionReference> related_decisions;   // at most 10
  std::vector<IntentReference> related_open_intents;  // at most 10
  std::vector<MeetingReference> recent_meetings;      // at most 10
  std::vector<TopicSummary> related_topics;           // at most 5

  static const json::Record<ResearchContext>& json_record();
  bool operator==(const ResearchContext&) const = default;
};

}  // namespace orvane::search
