// `pellum people`, `person` and `commitments`: the people graph's answers, each from
// one request to the policy projection, checked to be of the kind asked and printed.
// Names, topics and commitments come from notes: report lines escape their controls;
// the colours are our own and the JSON keeps the texts as the graph gave them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/graph/projection.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli {

struct People;
struct Person;
struct Commitments;

CliResult<> cmd_people(const People& command, const config::Config& config);
CliResult<> cmd_person(const Person& command, const config::Config& config);
CliResult<> cmd_commitments(const Commitments& command, const config::Config& config);

// The report of `people`: the statistics, the contacts table, the stale commitments and
// the contacts losing touch, as lines for standard error.
std::string people_report(const graph::PolicyPeopleProjection& projection, std::size_t limit);
// The statistics `people --rebuild` writes first, with a merge hint per name cluster.
std::string people_stats_lines(const graph::GraphStats& stats);
// The contacts table's and its "last:" text.
std::string last_seen_text(double days_since);

}  // namespace orvane::cli
