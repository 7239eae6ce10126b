#include "commands/consistency.hpp"

#include <fmt/core.h>

#include "app/output.hpp"
#include "app/meeting_rules.hpp"
#include "app/policy.hpp"
#include "commands/query_text.hpp"
#include "commands/reports.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/output_file.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/intent_kind.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;

// Titles, decisions and owners come from notes: escaped, so a note cannot drive the terminal.
void report(std::string_view line) { err(shown(line) + "\n"); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

constexpr std::string_view unavailable = "meeting is unavailable under the active assistant policy";

}  // namespace

std::function<void()>& export_before_recheck() {
  static std::function<void()> hook;
  return hook;
}

std::string csv_field(std::string_view text) {
  // A spreadsheet runs a cell that begins with one of these as a formula, and titles come
  // from models and imported notes: a leading quote keeps the cell text.
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  const std::string value = formula ? "'" + std::string(text) : std::string(text);
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

CliResult<> cmd_consistency(const cli_tree::Consistency& command, const config::Config& config) {
  config::Config corpus = config;
  if (command.dir) corpus.output_dir = *command.dir;
  const std::optional<std::string_view> owner =
      command.owner ? std::optional<std::string_view>(*command.owner) : std::nullopt;
  auto found = search::consistency_report(corpus, owner, command.stale_after_days, confirmed_speakers());
  // A meetings folder that was never made is a library with nothing in it yet.
  const bool not_started = !found && library_not_started(corpus.output_dir, found.error());
  if (not_started) found = search::ConsistencyReport{};
  if (!found) return std::unexpected(CliError(found.error().text()));
  if (command.json) return out_json(json::write(*found));
  const auto& conflicts = found->decision_conflicts;
  const auto& stale = found->stale_commitments;
  if (conflicts.empty() && stale.empty()) report("No consistency issues found.");
  if (not_started) err(empty_library_lines(corpus.output_dir));
  if (!conflicts.empty()) {
    report(fmt::format("Decision conflicts ({}):", conflicts.size()));
    for (const auto& conflict : conflicts) {
      report(fmt::format("  topic: {}", conflict.topic));
      report(fmt::format("  latest: {} — {}", conflict.latest.title, conflict.latest.what));
      for (const auto& previous : conflict.previous)
        report(fmt::format("  previous: {} — {}", previous.title, previous.what));
      report(fmt::format("  {}", conflict.latest.path));
    }
  }
  if (!stale.empty()) {
    report("");
    report(fmt::format("Stale commitments ({}):", stale.size()));
    for (const auto& item : stale) {
      const auto& e = item.entry;
      report(fmt::format("  {}: {} ({}{}, {} days old, {} meetings since)", intent_kind_report_form(item.kind), e.what,
                         owner_part(e.who, e.who_original, e.who_provenance), e.by_date.value_or("no due date"),
                         item.age_days, item.meetings_since));
      report(fmt::format("    why: {}", joined(item.reasons)));
      if (item.latest_follow_up)
        report(fmt::format("    latest follow-up: {} — {}", item.latest_follow_up->date, item.latest_follow_up->title));
      report(fmt::format("  from: {} — {}", e.date, e.title));
      report(fmt::format("  {}", e.path));
    }
  }
  return json_wanted() ? out_json(json::write(*found)) : CliResult<>{};
}

CliResult<> cmd_export(const cli_tree::Export& command, const config::Config& config) {
  const bool allows = restricted_policy_allows();
  search::SearchFilters filters;
  filters.content_type = command.content_type;
  filters.include_restricted = allows;
  auto listed = search::search_with_mode("", config, filters, search::SearchMode::Auto);
  const bool not_started = !listed && library_not_started(config.output_dir, listed.error());
  if (not_started) listed = std::vector<search::SearchHit>{};
  if (!listed) return std::unexpected(CliError(listed.error().text()));
  std::vector<search::AuthorizedMeetingSnapshot> snapshots;
  snapshots.reserve(listed->size());
  for (const auto& hit : *listed) {
    auto snapshot = search::read_authorized_meeting(hit.path, config, allows);
    if (!snapshot) return std::unexpected(CliError(std::string(unavailable)));
    snapshots.push_back(std::move(*snapshot));
  }
  // The whole CSV is composed and every note re-checked before anything is written: a
  // meeting that changes on the way leaves no half export behind.
  if (const auto& hook = export_before_recheck()) hook();
  std::string csv = "date,title,type,duration,path\n";
  for (const auto& snapshot : snapshots) {
    const auto& fm = snapshot.frontmatter;
    std::string row = fmt::format("{},{},{},{},{}\n", csv_field(base::timefmt::format_rfc3339(fm.date)),
                                  csv_field(fm.title), csv_field(note::markdown::written_form(fm.type)),
                                  csv_field(fm.duration), csv_field(base::text::to_valid_utf8(snapshot.path.native())));
    if (!snapshot.reauthorize_exact(config, allows)) return std::unexpected(meeting_changed_error());
    csv += row;
  }
  if (command.output) {
    // A file by a unique 0600 sibling renamed into place, so an existing one stays as it
    // was on failure; a FIFO, a device or standard output written into.
    auto written = base::util::output_file::write(*command.output, csv);
    if (!written && written.error().kind() == IoErrorKind::BrokenPipe) return std::unexpected(CliError::broken_pipe());
    if (!written)
      return std::unexpected(CliError::from_io(written.error())
                                 .context(fmt::format("could not write the export to {}", shown(command.output->native()))));
    err(fmt::format("Exported {} meetings to {}\n", snapshots.size(), shown(command.output->native())));
  } else {
    if (auto done = out_library_text(csv); !done) return done;
    err(fmt::format("Exported {} meetings\n", snapshots.size()));
  }
  if (not_started) err(empty_library_lines(config.output_dir));
  return {};
}

}  // namespace orvane::cli_app
