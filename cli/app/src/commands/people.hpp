// `pellum people`, `person` and `commitments`: the people graph's answers, each from
// one request to the policy projection, checked to be of the kind asked and printed.
// Names, topics and commitments come from notes: report lines escape their controls;
// the colours are our own and the JSON keeps the texts as the graph gave them.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/graph/projection.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct People;
struct Person;
struct Commitments;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

CliResult<> cmd_people(const cli_tree::People& command, const config::Config& config);
CliResult<> cmd_person(const cli_tree::Person& command, const config::Config& config);
CliResult<> cmd_commitments(const cli_tree::Commitments& command, const config::Config& config);

// The answer's value when the answer is of the operation asked and carries its value;
// else `wrong`, the command's own sentence. relationship_map and losing_touch carry the
// same kind of list, so the operation decides as well.
template <class V>
CliResult<V> answer_value(graph::PolicyProjectionResponse answer, graph::ProjectionOperation asked,
                          std::string_view wrong) {
  auto* value = std::get_if<V>(&answer.value);
  if (answer.operation != asked || value == nullptr) return std::unexpected(CliError(std::string(wrong)));
  return std::move(*value);
}

// The report of `people`: the statistics, the contacts table, the stale commitments and
// the contacts losing touch, as lines for standard error; `colour` only for a terminal.
std::string people_report(const graph::PolicyPeopleProjection& projection, std::size_t limit, bool colour = true);
// The report of `commitments`: the stale ones, then the open ones.
std::string commitments_report(const std::vector<graph::Commitment>& commitments, bool colour = true);
// The statistics `people --rebuild` writes first, with a merge hint per name cluster.
std::string people_stats_lines(const graph::GraphStats& stats);
// The contacts table's and its "last:" text.
std::string last_seen_text(double days_since);

}  // namespace orvane::cli_app
