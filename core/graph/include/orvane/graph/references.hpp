// The graph records that projection answers carry besides people: the notes a person's
// profile refers to, commitments, rebuild statistics and the relationship context.
// Texts (dates included) are taken as the graph wrote them; nothing is checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/graph/people.hpp"
#include "orvane/note/intent_kind.hpp"

namespace orvane::graph {

struct PolicyMeetingReference {
  std::filesystem::path path;
  std::string title;
  std::string date;
  std::string content_type;

  static const json::Record<PolicyMeetingReference>& json_record();
  bool operator==(const PolicyMeetingReference&) const = default;
};

// One open intent with the note it comes from (the note's four keys inline).
struct PolicyIntentReference {
  std::filesystem::path path;
  std::string title;
  std::string date;
  std::string content_type;
  note::markdown::IntentKind kind = note::markdown::IntentKind::ActionItem;
  std::string what;
  std::optional<std::string> who;
  std::optional<std::string> who_original;
  std::optional<std::string> who_provenance;
  std::string status;
  std::optional<std::string> by_date;

  static const json::Record<PolicyIntentReference>& json_record();
  bool operator==(const PolicyIntentReference&) const = default;
};

struct Commitment {
  std::string text;
  std::string status;
  std::optional<std::string> due_date;
  std::string created_at;
  std::string commitment_type;
  std::string meeting_title;
  std::string meeting_date;
  std::optional<std::string> person_name;

  static const json::Record<Commitment>& json_record();
  bool operator==(const Commitment&) const = default;
};

struct GraphStats {
  std::uint64_t people_count = 0;
  std::uint64_t meeting_count = 0;
  std::uint64_t commitment_count = 0;
  std::uint64_t topic_count = 0;
  std::vector<AliasSuggestion> alias_suggestions;
  std::vector<AliasCluster> alias_clusters;
  std::uint64_t rebuild_ms = 0;

  static const json::Record<GraphStats>& json_record();
  bool operator==(const GraphStats&) const = default;
};

struct RelationshipContext {
  std::vector<PersonSummary> people;
  std::vector<Commitment> commitments;

  static const json::Record<RelationshipContext>& json_record();
  bool operator==(const RelationshipContext&) const = default;
};

}  // namespace orvane::graph
