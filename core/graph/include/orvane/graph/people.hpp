// How the people graph's projections describe people: one person of a people list,
// and the two alias records that point at names which may belong to one person.
// They arrive nested in the graph worker's answer (graph_worker/response.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::graph {

struct PersonSummary {
  std::string slug;
  std::string name;
  std::int64_t meeting_count = 0;
  std::string last_seen;  // as the graph wrote it
  double days_since = 0;
  std::int64_t open_commitments = 0;
  std::vector<std::string> top_topics;
  double score = 0;
  bool losing_touch = false;

  static const json::Record<PersonSummary>& json_record();
  bool operator==(const PersonSummary&) const = default;
};

// Two names that may denote one person.
struct AliasSuggestion {
  std::string name_a;
  std::string name_b;
  std::uint64_t shared_meetings = 0;

  static const json::Record<AliasSuggestion>& json_record();
  bool operator==(const AliasSuggestion&) const = default;
};

// A group of names that may denote one person.
struct AliasCluster {
  std::vector<std::string> members;
  std::vector<std::string> slugs;
  std::uint64_t max_shared_meetings = 0;

  static const json::Record<AliasCluster>& json_record();
  bool operator==(const AliasCluster&) const = default;
};

}  // namespace orvane::graph
