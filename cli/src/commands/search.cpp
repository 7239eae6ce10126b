#include "commands/search.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/search/hit_json.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::cli {

namespace {

using note::markdown::IntentKind;

std::optional<IntentKind> intent_kind_of(const std::optional<std::string>& option) {
  if (!option) return std::nullopt;
  const auto& forms = json::EnumForms<IntentKind>::forms;
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i] == *option) return static_cast<IntentKind>(i);
  return std::nullopt;  // the command tree admits only the four forms
}

search::SearchMode mode_of(const Search& search) {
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
  err(fmt::format("\n{} — {} [{}]\n  {}: {} (@{}, {}, {})\n  {}\n", shown(intent.date), shown(intent.title),
                  shown(intent.content_type), intent_kind_report_form(intent.kind), shown(intent.what),
                  shown(owner_label(intent.who, intent.who_original, intent.who_provenance)), shown(intent.status),
                  shown(intent.by_date.value_or("no due date")), shown(intent.path)));
}

// Notes that could not be read are left out of the answer, never silently: the count
// closes the report on standard error.
void report_left_out(std::uint64_t left_out) {
  if (left_out == 1) err("1 note could not be read and was left out.\n");
  else if (left_out > 1) err(fmt::format("{} notes could not be read and were left out.\n", left_out));
}

template <class Record>
CliResult<> print(std::vector<Record> records, const Search& search, bool json_lines, std::string_view empty_line) {
  if (records.size() > search.limit) records.resize(search.limit);
  if (records.empty()) {
    if (json_lines) return {};
    err(fmt::format("{} \"{}\"\n", empty_line, shown(search.query)));
    return out("[]\n");
  }
  if (json_lines) {
    for (const auto& record : records)
      if (auto written = out_json_line(json::write(record)); !written) return written;
    return {};
  }
  for (const auto& record : records) report(record);
  return out_json(json::write(records));
}

}  // namespace

CliResult<> cmd_search(const Search& search, const config::Config& config) {
  const bool json_lines = search.format == "json";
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
  if (search.intents_only) {
    auto intents = search::search_intents(search.query, config, filters, {}, &left_out);
    if (!intents) return std::unexpected(CliError(intents.error().text()));
    printed = print(std::move(*intents), search, json_lines, "No intent records found for");
  } else {
    auto hits = search::search_with_mode(search.query, config, filters, mode_of(search), &left_out, search.limit);
    if (!hits) return std::unexpected(CliError(hits.error().text()));
    printed = print(std::move(*hits), search, json_lines, "No results found for");
  }
  if (printed) report_left_out(left_out);
  return printed;
}

CliResult<> cmd_list(const List& list, const config::Config& config) {
  Search search;
  search.query = "";
  search.content_type = list.content_type;
  search.limit = list.limit;
  search.format = "text";
  search.sync = list.sync;
  search.no_sync = list.no_sync;
  search.include_restricted = list.include_restricted;
  return cmd_search(search, config);
}

}  // namespace orvane::cli
