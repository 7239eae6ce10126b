// The policy projections of the people graph as its worker service returns them: the
// people projection, a person's profile, and the result that names which projection
// it carries. Records are read only inside the worker's answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/graph/people.hpp"
#include "orvane/graph/references.hpp"

namespace orvane::graph {

struct PolicyPeopleProjection {
  std::optional<GraphStats> stats;
  std::vector<PersonSummary> people;
  std::vector<Commitment> commitments;

  static const json::Record<PolicyPeopleProjection>& json_record();
  bool operator==(const PolicyPeopleProjection&) const = default;
};

// One decision with the note it was taken from.
struct PolicyDecisionReference {
  std::string path;
  std::string title;
  std::string date;
  std::string what;
  std::optional<std::string> who;
  std::optional<std::string> who_original;
  std::optional<std::string> who_provenance;
  std::optional<std::string> by_date;
  std::optional<std::string> authority;

  static const json::Record<PolicyDecisionReference>& json_record();
  bool operator==(const PolicyDecisionReference&) const = default;
};

struct PolicyTopicSummary {
  std::string topic;
  std::uint64_t count = 0;

  static const json::Record<PolicyTopicSummary>& json_record();
  bool operator==(const PolicyTopicSummary&) const = default;
};

struct PolicyPersonProfile {
  std::string name;
  std::vector<PolicyMeetingReference> recent_meetings{};
  std::vector<PolicyIntentReference> open_intents{};
  std::vector<PolicyDecisionReference> recent_decisions{};
  std::vector<PolicyTopicSummary> top_topics{};

  static const json::Record<PolicyPersonProfile>& json_record();
  bool operator==(const PolicyPersonProfile&) const = default;
};

enum class ProjectionOperation : std::uint8_t {
  RebuildStats, People, RelationshipMap, RelationshipContext, PersonProfile, Commitments, LosingTouch,
  ParakeetBoostPhrases
};

inline constexpr std::array<std::string_view, 8> projection_operation_forms = {
    "rebuild_stats", "people", "relationship_map", "relationship_context",
    "person_profile", "commitments", "losing_touch", "parakeet_boost_phrases"};

// The result of one projection: `operation` names it and `value` carries it, the two
// keys in either order, or the pair [operation, value]. relationship_map and
// losing_touch both carry people lists.
struct PolicyProjectionResponse {
  using Value = std::variant<GraphStats, PolicyPeopleProjection, std::vector<PersonSummary>, RelationshipContext,
                             PolicyPersonProfile, std::vector<Commitment>, std::vector<std::string>>;

  ProjectionOperation operation = ProjectionOperation::RebuildStats;
  Value value;

  bool operator==(const PolicyProjectionResponse&) const = default;
};

}  // namespace orvane::graph

namespace orvane::json {

template <>
struct Codec<graph::PolicyProjectionResponse> {
  static Read<graph::PolicyProjectionResponse> read(Reader& r);
  static Json write(const graph::PolicyProjectionResponse& v);
};

}  // namespace orvane::json
