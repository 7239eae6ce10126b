#include "commands/search.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::cli_app {

namespace {

using note::markdown::IntentKind;

std::optional<IntentKind> intent_kind_of(const std::optional<std::string>& option) {
  if (!option) return std::nullopt;
  const auto& forms = json::EnumForms<IntentKind>::forms;
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i] == *option) return static_cast<IntentKind>(i);
  return std::nullopt;  // the command tree admits only the four forms
}

search::SearchMode mode_of(const cli_tree::Search& search) {
  if (search.sync) return search::SearchMode::Rebuild;
  if (search.no_sync) return search::SearchMode::NoSync;
  return search::SearchMode::Auto;
}

void report(const search::SearchHit& hit) {
  std::string lines = fmt::format("\n{} — {} [{}]\n", shown(hit.date), shown(hit.title), shown(hit.content_type));
  if (!hit.snippet.empty()) lines += fmt::format("  {}\n", shown_passage(hit.snippet));
  lines += fmt::format("  {}\n", shown(hit.path.native()));
  err(lines);
}

void report(const search::IntentReference& intent) {
  err(fmt::format("\n{} — {} [{}]\n  {}: {} ({}{}, {})\n  {}\n", shown(intent.date), shown(intent.title),
                  shown(intent.content_type), intent_kind_report_form(intent.kind), shown(intent.what),
                  shown(owner_part(intent.who, intent.who_original, intent.who_provenance)), shown(intent.status),
                  shown(intent.by_date.value_or("no due date")), shown(intent.path)));
}

// Notes that could not be read are left out of the answer, never silently: the count
// closes the report on standard error.
void report_left_out(std::uint64_t left_out) {
  if (left_out == 1) err("1 note could not be read and was left out.\n");
  else if (left_out > 1) err(fmt::format("{} notes could not be read and were left out.\n", left_out));
}

// Where the answer goes: compact JSON lines alone (--format json), the JSON array alone
// (list --json), or the report with the array beside it when a script may be reading
// standard output.
struct Printing {
  bool json_lines = false;
  bool json = false;
  bool report = true;
};

template <class Record>
CliResult<> print(std::vector<Record> records, std::size_t limit, const Printing& how, std::string_view empty_report) {
  if (records.size() > limit) records.resize(limit);
  if (records.empty()) {
    if (how.json_lines) return {};
    if (how.report) err(empty_report);
    return how.json ? out("[]\n") : CliResult<>{};
  }
  if (how.json_lines) {
    for (const auto& record : records)
      if (auto written = out_json_line(json::write(record)); !written) return written;
    return {};
  }
  if (how.report)
    for (const auto& record : records) report(record);
  return how.json ? out_json(json::write(records)) : CliResult<>{};
}

// What an empty answer says: a search names its query, a listing the folder; either
// tells how to add meetings to a library that has none yet.
std::string empty_report(const cli_tree::Search& search, bool listing, bool not_started, const config::Config& config) {
  if (listing)
    return not_started ? empty_library_lines(config.output_dir)
                       : fmt::format("No meetings or memos to list in {}.\n", shown(config.output_dir.native())) +
                             adding_meetings_line();
  const std::string_view none = search.intents_only ? "No intent records found for" : "No results found for";
  std::string line = fmt::format("{} \"{}\"\n", none, shown(search.query));
  return not_started ? line + empty_library_lines(config.output_dir) : line;
}

CliResult<> run_query(const cli_tree::Search& search, const config::Config& config, bool listing,
                      bool json_alone = false) {
  const Printing how{search.format == "json", json_wanted(json_alone), !json_alone};
  if (auto allowed = authorize_restricted_override(search.include_restricted, "cli.search"); !allowed)
    return std::unexpected(std::move(allowed.error()));
  search::SearchFilters filters;
  filters.content_type = search.content_type;
  filters.since = search.since;
  filters.owner = search.owner;
  filters.include_restricted = search.include_restricted;
  filters.intent_kind = intent_kind_of(search.intent_kind);

  std::uint64_t left_out = 0;
  CliResult<> printed;
  // A meetings folder that was never made is a library with nothing in it yet.
  const auto answer = [&](auto found) -> CliResult<> {
    using Records = typename decltype(found)::value_type;
    const bool not_started = !found && library_not_started(config.output_dir, found.error());
    if (!found && !not_started) return std::unexpected(CliError(found.error().text()));
    return print(found ? std::move(*found) : Records{}, search.limit, how,
                 empty_report(search, listing, not_started, config));
  };
  if (search.intents_only)
    printed = answer(search::search_intents(search.query, config, filters, {}, &left_out));
  else
    printed = answer(search::search_with_mode(search.query, config, filters, mode_of(search), &left_out, search.limit));
  if (printed) report_left_out(left_out);
  return printed;
}

}  // namespace

CliResult<> cmd_search(const cli_tree::Search& search, const config::Config& config) {
  return run_query(search, config, false, search.json);
}

CliResult<> cmd_list(const cli_tree::List& list, const config::Config& config) {
  cli_tree::Search search;
  search.query = "";
  search.content_type = list.content_type;
  search.limit = list.limit;
  search.format = "text";
  search.sync = list.sync;
  search.no_sync = list.no_sync;
  search.include_restricted = list.include_restricted;
  return run_query(search, config, true, list.json);
}

}  // namespace orvane::cli_app
