#include "commands/people.hpp"

#include <unistd.h>

#include <cmath>
#include <utility>
#include <variant>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/list_helpers.hpp"
#include "commands/query_text.hpp"
#include "commands/vocabulary.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/graph_projection/graph_worker.hpp"
#include "orvane/cli_tree/library.hpp"
#include "orvane/cli_tree/queries.hpp"

namespace orvane::cli_app {

namespace {

using graph_projection::PolicyProjectionRequest;
using graph::PolicyProjectionResponse;
using graph::ProjectionOperation;

// The report's colours, or nothing where standard error shows none (a log, a pipe, a
// dumb terminal, NO_COLOR set): that gets the plain text.
struct Paint {
  std::string_view yellow, green, dim, reset;
};
constexpr Paint coloured{"\x1b[33m", "\x1b[32m", "\x1b[2m", "\x1b[0m"};
constexpr Paint plain{};

const Paint& paint_for(bool colour) { return colour ? coloured : plain; }
bool stderr_colour() { return shows_colour(STDERR_FILENO); }

// One answer of the operation asked for, carrying the value that operation carries.
template <class V>
CliResult<V> answer_of(const config::Config& config, PolicyProjectionRequest request, std::string_view wrong) {
  const ProjectionOperation asked = request.operation();
  auto answer = graph_projection::graph_worker::run_policy_projection_worker(config, request);
  if (!answer) return std::unexpected(CliError(answer.error().text()));
  return answer_value<V>(std::move(*answer), asked, wrong);
}

// A meetings folder nobody has made yet is a library with nothing in it: the empty
// answer, not a projection that could not read its inputs.
template <class V>
CliResult<V> answer_or_empty(const config::Config& config, PolicyProjectionRequest request, std::string_view wrong,
                             V empty = {}) {
  if (library_not_started(config.output_dir)) return empty;
  return answer_of<V>(config, std::move(request), wrong);
}

void empty_library_note(const config::Config& config) {
  if (library_not_started(config.output_dir)) err(empty_library_lines(config.output_dir));
}

// Days cut toward zero; a value that is not finite shows as 0.
long long whole_days(double days) { return std::isfinite(days) ? static_cast<long long>(std::trunc(days)) : 0; }

std::string plural(long long count) { return count == 1 ? "" : "s"; }

}  // namespace

std::string people_stats_lines(const graph::GraphStats& stats) {
  std::string out = "Verifying relationship projection...\n";
  out += fmt::format("Projection verified: {} people, {} meetings, {} commitments in {}ms\n", stats.people_count,
                     stats.meeting_count, stats.commitment_count, stats.rebuild_ms);
  if (!stats.alias_clusters.empty()) {
    out += "\nPossible name variants (same person, different spellings?):\n";
    for (const graph::AliasCluster& cluster : stats.alias_clusters) {
      const std::string shared = cluster.max_shared_meetings != 0
                                     ? fmt::format(" ({} shared meetings)", cluster.max_shared_meetings)
                                     : std::string();
      out += fmt::format("  {}{}\n", shown(fmt::format("{}", fmt::join(cluster.members, " ↔ "))), shared);
      std::vector<std::string> words;
      for (const std::string& slug : cluster.slugs) words.push_back(command_word(slug));
      out += fmt::format("    merge: {}\n", shown(fmt::format("pellum people merge {}", fmt::join(words, " "))));
    }
  }
  if (!stats.alias_suggestions.empty()) {
    out += "\nPossible duplicates (shortened / last-name match):\n";
    for (const graph::AliasSuggestion& s : stats.alias_suggestions)
      out += fmt::format("  {} ↔ {} ({} shared meetings)\n", shown(s.name_a), shown(s.name_b), s.shared_meetings);
  }
  return out + "\n";
}

namespace {

std::string contact_line(const graph::PersonSummary& person, const Paint& paint) {
  std::string status;
  if (person.losing_touch)
    status = fmt::format("{}⚠ losing touch{}", paint.yellow, paint.reset);
  else if (person.open_commitments <= 0)
    status = fmt::format("{}✓ all clear{}", paint.green, paint.reset);
  else
    status = fmt::format("{} open commitment{}", person.open_commitments, plural(person.open_commitments));
  // "meeting " keeps the column of "meetings" for a single meeting.
  return fmt::format("  {:<20} {} meeting{}  last: {:<12} {}\n", shown(person.name), person.meeting_count,
                     person.meeting_count == 1 ? " " : "s", last_seen_text(person.days_since), status);
}

}  // namespace

std::string last_seen_text(double days_since) {
  if (days_since < 1) return "today";
  if (days_since < 2) return "yesterday";
  return fmt::format("{}d ago", whole_days(days_since));
}

std::string people_report(const graph::PolicyPeopleProjection& projection, std::size_t limit, bool colour) {
  const Paint& paint = paint_for(colour);
  std::string out = "TOP CONTACTS (by relationship score)\n";
  for (std::size_t i = 0; i < projection.people.size() && i < limit; ++i)
    out += contact_line(projection.people[i], paint);
  const auto stale = commitments_with_status(projection.commitments, "stale");
  if (!stale.empty()) {
    out += "\nSTALE COMMITMENTS\n";
    for (const graph::Commitment& c : stale)
      out += fmt::format("  • {} (assigned: {}, due: {})\n", shown(c.text), shown(c.person_name.value_or("unknown")),
                         shown(c.due_date.value_or("no date")));
  }
  bool heading = false;
  for (const graph::PersonSummary& person : projection.people) {
    if (!person.losing_touch) continue;
    if (!std::exchange(heading, true)) out += "\nLOSING TOUCH\n";
    out += fmt::format("  {} — {} meetings total, last seen {}d ago\n", shown(person.name), person.meeting_count,
                       whole_days(person.days_since));
  }
  return out;
}

CliResult<> cmd_people(const cli_tree::People& command, const config::Config& config) {
  if (command.command) return cmd_people_merge(std::get<cli_tree::people::Merge>(*command.command), config);
  PolicyProjectionRequest request{PolicyProjectionRequest::People{
      .limit = command.limit, .include_commitments = !command.json, .include_stats = command.rebuild}};
  auto projection = answer_or_empty<graph::PolicyPeopleProjection>(config, std::move(request),
                                                             "policy graph worker returned the wrong people response");
  if (!projection) return std::unexpected(projection.error());
  if (projection->stats) err(people_stats_lines(*projection->stats));
  if (command.json) return out_json(json::write(projection->people));
  if (projection->people.empty()) {
    err("No relationship contacts found yet. Record a meeting with verified attendees or speakers first.\n");
    empty_library_note(config);
  } else {
    err(people_report(*projection, command.limit, stderr_colour()));
  }
  // At a terminal the report alone; a pipe or a file gets the JSON beside it.
  return json_wanted() ? out_json(json::write(projection->people)) : CliResult<>{};
}

CliResult<> cmd_person(const cli_tree::Person& command, const config::Config& config) {
  auto profile = answer_or_empty<graph::PolicyPersonProfile>(
      config, PolicyProjectionRequest{PolicyProjectionRequest::PersonProfile{.selector = command.name}},
      "policy graph worker returned the wrong person-profile response",
      // As the projection names a selector that matches nobody.
      graph::PolicyPersonProfile{.name = std::string(base::text::trim_raw(command.name))});
  if (!profile) return std::unexpected(profile.error());
  if (command.json) return out_json(json::write(*profile));
  if (profile->recent_meetings.empty() && profile->open_intents.empty() && profile->recent_decisions.empty()) {
    err(fmt::format("No profile data found for {}.\n", shown(command.name)));
    empty_library_note(config);
  } else {
    std::string out = fmt::format("Profile for {}:\n", shown(profile->name));
    if (!profile->top_topics.empty()) {
      std::vector<std::pair<std::string, std::uint64_t>> counts;
      for (const graph::PolicyTopicSummary& topic : profile->top_topics) counts.emplace_back(topic.topic, topic.count);
      out += fmt::format("  Top topics: {}\n", shown(fmt::format("{}", fmt::join(count_labels(counts), ", "))));
    }
    if (!profile->open_intents.empty())
      out += fmt::format("  Open commitments/actions: {}\n", profile->open_intents.size());
    if (!profile->recent_decisions.empty())
      out += fmt::format("  Recent decisions: {}\n", profile->recent_decisions.size());
    if (!profile->recent_meetings.empty()) {
      out += "  Recent meetings:\n";
      for (const graph::PolicyMeetingReference& meeting : profile->recent_meetings)
        out += fmt::format("    {} — {}\n", shown(meeting.date), shown(meeting.title));
    }
    err(out);
  }
  return json_wanted() ? out_json(json::write(*profile)) : CliResult<>{};
}

std::string commitments_report(const std::vector<graph::Commitment>& commitments, bool colour) {
  const Paint& paint = paint_for(colour);
  const auto stale = commitments_with_status(commitments, "stale");
  const auto open = commitments_with_status(commitments, "open");
  std::string out;
  if (!stale.empty()) {
    out += fmt::format("STALE ({} overdue)\n", stale.size());
    for (const graph::Commitment& c : stale)
      out += fmt::format("  {}⚠{} {} {}({}; due: {}; from: {}){}\n", paint.yellow, paint.reset, shown(c.text), paint.dim,
                         shown(c.person_name.value_or("unassigned")), shown(c.due_date.value_or("no date")),
                         shown(c.meeting_title), paint.reset);
  }
  if (!stale.empty() && !open.empty()) out += "\n";
  if (!open.empty()) {
    out += fmt::format("OPEN ({})\n", open.size());
    for (const graph::Commitment& c : open)
      out += fmt::format("  · {} {}({}; from: {}){}\n", shown(c.text), paint.dim,
                         shown(c.person_name.value_or("unassigned")), shown(c.meeting_title), paint.reset);
  }
  return out;
}

CliResult<> cmd_commitments(const cli_tree::Commitments& command, const config::Config& config) {
  auto commitments = answer_or_empty<std::vector<graph::Commitment>>(
      config, PolicyProjectionRequest{PolicyProjectionRequest::Commitments{.selector = command.person, .limit = command.limit}},
      "policy graph worker returned the wrong commitment response");
  if (!commitments) return std::unexpected(commitments.error());
  if (command.json) return out_json(json::write(*commitments));
  if (commitments->empty()) {
    err(fmt::format("No open commitments found{}.\n", command.person ? " for " + shown(*command.person) : ""));
    empty_library_note(config);
  } else {
    err(commitments_report(*commitments, stderr_colour()));
  }
  // As the other reports: a pipe or a file gets the JSON beside the report.
  return json_wanted() ? out_json(json::write(*commitments)) : CliResult<>{};
}

}  // namespace orvane::cli_app
