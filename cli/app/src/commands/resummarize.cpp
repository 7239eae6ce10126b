#include "commands/resummarize.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/derived.hpp"
#include "orvane/jobs_worker/resummarize.hpp"
#include "orvane/note/frontmatter_json.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "orvane/cli_tree/reprocess.hpp"

namespace orvane::cli_app {

struct ResummarizeSeam {};

namespace {

namespace fs = std::filesystem;
namespace core = jobs_worker::resummarize;
using jobs::resummarize::MergeNote;
using jobs::resummarize::MergeOutcome;


std::string disposition_text(const MergeOutcome& outcome) {
  struct Visit {
    std::string operator()(const MergeOutcome::Carried&) const { return "carried"; }
    std::string operator()(const MergeOutcome::CarriedWithConflict& c) const {
      return fmt::format("carried with conflict: {}", c.conflicts);
    }
    std::string operator()(const MergeOutcome::Kept&) const {
      return "kept (no match in regenerated set, has user state)";
    }
    std::string operator()(const MergeOutcome::Dropped&) const { return "dropped (no match, no user state)"; }
    std::string operator()(const MergeOutcome::Ambiguous&) const {
      return "ambiguous identity — not auto-merged, resolve manually";
    }
  };
  return std::visit(Visit{}, outcome.value);
}

nlohmann::json derived_json(const graph::derived::DerivedViewsReport& views) {
  nlohmann::json out = nlohmann::json::object();
  out["graph_rebuilt"] = views.graph_rebuild.has_value();
  out["meetings_indexed"] = views.graph_rebuild ? nlohmann::json(views.graph_rebuild->meeting_count) : nlohmann::json();
  out["search_indexed"] = views.search_indexed;
  out["policy_projections_fresh_on_read"] = true;
  out["vault_path"] =
      views.vault_path ? nlohmann::json(base::text::to_valid_utf8(views.vault_path->native())) : nlohmann::json();
  out["qmd_refreshed"] = views.qmd_refreshed;
  out["knowledge_ingested"] = views.knowledge_ingest.has_value();
  out["facts_written"] =
      views.knowledge_ingest ? nlohmann::json(views.knowledge_ingest->facts_written) : nlohmann::json();
  out["warnings"] = views.warnings;
  return out;
}

CliResult<> print_json(const fs::path& path, const core::ResummarizeOutcome& outcome) {
  // The regenerated records as the note's front matter writes them.
  note::markdown::Frontmatter records;
  records.action_items = outcome.action_items;
  records.decisions = outcome.decisions;
  const nlohmann::json view = note::markdown::frontmatter_json(records);

  nlohmann::json data = nlohmann::json::object();
  data["path"] = base::text::to_valid_utf8(path.native());
  data["applied"] = outcome.written;
  data["model_invoked"] = true;
  data["engine"] = outcome.engine;
  data["model"] = outcome.model;
  data["template"] = outcome.template_slug ? nlohmann::json(*outcome.template_slug) : nlohmann::json();
  data["duration_ms"] = outcome.duration_ms;
  data["sections_replaced"] = outcome.sections_replaced;
  nlohmann::json notes = nlohmann::json::array();
  for (const MergeNote& n : outcome.merge_notes)
    notes.push_back({{"kind", n.kind}, {"previous", n.subject}, {"disposition", disposition_text(n.outcome)}});
  data["merge_notes"] = std::move(notes);
  data["action_items"] = view.value("action_items", nlohmann::json::array());
  data["decisions"] = view.value("decisions", nlohmann::json::array());
  data["new_ai_body"] = outcome.new_ai_body;
  data["backup"] = outcome.backup_path ? nlohmann::json(base::text::to_valid_utf8(outcome.backup_path->native()))
                                       : nlohmann::json();
  data["derived_views"] = outcome.written && outcome.derived_views ? derived_json(*outcome.derived_views)
                                                                   : nlohmann::json();
  return out_json(json_envelope("resummarize", generic_json(data)));
}

std::string applied_lines(const fs::path& path, const core::ResummarizeOutcome& outcome, bool ingest,
                          const config::Config& config) {
  std::string text;
  if (outcome.backup_path)
    text += fmt::format("  written: {} (backup: {})\n", base::text::to_valid_utf8(path.native()),
                        base::text::to_valid_utf8(outcome.backup_path->native()));
  if (outcome.derived_views) {
    const graph::derived::DerivedViewsReport& views = *outcome.derived_views;
    std::vector<std::string> refreshed;
    if (views.graph_rebuild) refreshed.push_back(fmt::format("graph ({} meetings)", views.graph_rebuild->meeting_count));
    if (views.search_indexed) refreshed.push_back("search");
    if (views.vault_path) refreshed.push_back("vault");
    if (views.qmd_refreshed) refreshed.push_back("qmd");
    if (views.knowledge_ingest)
      refreshed.push_back(fmt::format("knowledge ({} facts)", views.knowledge_ingest->facts_written));
    if (!refreshed.empty()) text += fmt::format("  refreshed: {}\n", fmt::join(refreshed, ", "));
    if (!views.warnings.empty()) {
      std::string warned = "  the artifact was written; some derived views were not updated:\n";
      for (const std::string& w : views.warnings) warned += fmt::format("    - {}\n", shown(w));
      err(warned);
    }
    if (!ingest && config.knowledge.enabled) text += "  knowledge base not re-ingested — pass --ingest to include it.\n";
  }
  return text;
}

CliResult<> print_report(const fs::path& path, const core::ResummarizeOutcome& outcome, bool ingest,
                         const config::Config& config) {
  std::string text = fmt::format("Artifact: {}\n", base::text::to_valid_utf8(path.native()));
  text += fmt::format("  engine: {} (model: {}){}\n", outcome.engine, outcome.model,
                      outcome.template_slug ? fmt::format(", template: {}", *outcome.template_slug) : std::string());
  text += fmt::format("  summarize stage: {} ms\n", outcome.duration_ms);
  if (!outcome.sections_replaced.empty()) {
    text += fmt::format("  sections replaced: {}\n", fmt::join(outcome.sections_replaced, ", "));
  } else {
    text += "  sections: first AI pass (no existing AI sections found)\n";
  }
  if (!outcome.merge_notes.empty()) {
    text += "  merge decisions needing eyes:\n";
    for (const MergeNote& n : outcome.merge_notes)
      text += shown(fmt::format("    - [{}] \"{}\": {}", n.kind, n.subject, disposition_text(n.outcome))) + "\n";
  }
  std::string_view body = outcome.new_ai_body;
  while (!body.empty() && std::string_view(" \t\r\n").find(body.back()) != std::string_view::npos) body.remove_suffix(1);
  text += fmt::format("\n--- regenerated content (## Summary) ---\n{}\n--- end ---\n\n", body);
  if (outcome.written) {
    text += applied_lines(path, outcome, ingest, config);
  } else {
    text += "  preview only — the model WAS invoked, but nothing was written.\n";
    text += "  Re-run with --apply to write.\n";
  }
  return out(text);
}

CliResult<> failed(bool json, std::string_view stage, CliError error) {
  if (auto printed = report_resummarize_failure(json, stage, error); !printed) return printed;
  return std::unexpected(std::move(error));
}

}  // namespace

CliResult<> report_resummarize_failure(bool json, std::string_view stage, const CliError& error) {
  if (!json) return {};
  nlohmann::json data = nlohmann::json::object();
  data["applied"] = false;
  data["stage"] = std::string(stage);
  data["error"] = error.message();
  nlohmann::ordered_json envelope = json_envelope("resummarize", generic_json(data));
  envelope["ok"] = false;
  return out_json(envelope);
}

CliResult<> cmd_resummarize(const cli_tree::Resummarize& command, const config::Config& config) {
  auto path = resolve_meeting_arg(command.meeting, config, "meeting or memo");
  if (!path) return failed(command.json, "resolve", std::move(path.error()));

  // What the model will see must be a note the policy lets this run read, and never a
  // restricted one: the core reads the file itself, so the snapshot is taken here and
  // checked again just before the transcript is sent.
  const bool allowed = restricted_policy_allows();
  auto snapshot = search::read_authorized_meeting(*path, config, allowed);
  if (!snapshot) return failed(command.json, "resolve", CliError(snapshot.error().text()));
  if (snapshot->frontmatter.sensitivity == note::markdown::Sensitivity::Restricted)
    return failed(command.json, "resolve",
                  CliError(fmt::format("{} is a restricted meeting; its transcript is never sent to a model",
                                       base::text::to_valid_utf8(snapshot->path.native()))));

  config::Config copy = config;
  if (command.engine) copy.summarization.engine = *command.engine;
  if (!command.json) {
    if (command.ingest && !command.apply) err("Note: --ingest has no effect without --apply (preview writes nothing).\n");
    err(fmt::format("Running the summarization model (engine: {}){}...\n", copy.summarization.engine,
                    command.apply ? "" : " — preview: no changes written without --apply"));
  }

  bool note_changed = false;
  core::ResummarizeServices services = core::wired_services();
  services.summarize = [&](const summarize::SummaryRequest& request) {
    base::util::Seam<ResummarizeSeam>::reach("resummarize.before_model");
    if (!snapshot->reauthorize_exact(config, allowed)) {
      note_changed = true;
      summarize::SummaryReport refused;
      refused.failure = summarize::SummaryFailure::make("meeting_changed", std::nullopt, meeting_changed_error().message());
      return refused;
    }
    return summarize::summarize_with_roster_report(request);
  };

  auto outcome = core::resummarize_meeting(snapshot->path, copy, {command.template_, command.apply, command.ingest},
                                           services);
  if (!outcome) {
    CliError error = note_changed ? meeting_changed_error() : CliError::from_core(outcome.error());
    return failed(command.json, "resummarize", std::move(error));
  }
  if (command.json) return print_json(snapshot->path, *outcome);
  return print_report(snapshot->path, *outcome, command.ingest, config);
}

}  // namespace orvane::cli_app
