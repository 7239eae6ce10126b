#include "commands/ingest.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/expand_home.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/facts.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/folder_fault.hpp"
#include "orvane/knowledge_ingest/preview.hpp"
#include "orvane/knowledge_ingest/retraction.hpp"
#include "orvane/knowledge_ingest/update.hpp"
#include "orvane/note/linked_walk.hpp"
#include "orvane/summarize/knowledge_extract.hpp"
#include "orvane/cli_tree/library.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;
namespace ki = knowledge_ingest;
namespace md = note::markdown;

void report(std::string_view line) { err(std::string(line) + "\n"); }

void report_not_configured() {
  err(fmt::format("Knowledge base is not configured.\n"
                  "Add this to {}:\n"
                  "\n"
                  "[knowledge]\n"
                  "enabled = true\n"
                  "path = \"/path/to/your/knowledge/base\"\n"
                  "adapter = \"wiki\"  # or \"para\", \"obsidian\"\n",
                  cli_tree::escape_controls(base::home_shortened(config::Config::config_path()))));
}

std::string label(const fs::path& source) { return knowledge::privacy_safe_source_scope(source); }

// A note that was not ingested is named, beside its label, to the user who ran the
// command, so it can be found and mended: by its place in the meetings folder, or as
// given when it lies outside. The label alone changes with every run.
std::string note_name(const fs::path& source, const config::Config& config) {
  std::error_code ec;
  for (const fs::path& root : {config.output_dir, fs::canonical(config.output_dir, ec)}) {
    if (root.empty()) continue;
    const fs::path relative = source.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") return shown(relative.string());
  }
  return shown(source.string());
}

std::string names(const std::vector<std::string>& people) { return shown(fmt::format("{}", fmt::join(people, ", "))); }

// Retracts what sources no longer authorized left, before the notes are ingested; the
// lock is held only for this.
CliResult<> reconcile_before_all(const config::Config& config) {
  auto lock = ki::acquire_policy_lock();
  if (!lock) return std::unexpected(CliError(lock.error().text()));
  auto counts = ki::reconcile_retracted_sources(config);
  if (!counts) {
    auto fault = ki::knowledge_folder_fault(config, counts.error());
    return std::unexpected(CliError(fault ? fault->text() : counts.error().text()));
  }
  if (counts->person_derivatives > 0 || counts->log_records > 0)
    report(fmt::format("  retracted {} stale fact(s) and {} stale log entry/entries whose sources are no longer "
                       "policy-authorized",
                       counts->person_derivatives, counts->log_records));
  return {};
}

struct Totals {
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  std::set<std::string> people;
};

// The facts a write would keep: those at or above `min_confidence`, by person.
void preview(const fs::path& source, bool linked, const config::Config& config, Totals& totals) {
  auto facts = linked ? std::unexpected(knowledge::KnowledgeError{"linked source"})
                      : ki::preview_ingest_file(source, config, summarize::knowledge_extract::extract_from_frontmatter);
  if (!facts) {
    ++totals.errors;
    report(fmt::format("  SKIP {} ({}): policy-ineligible source", label(source), note_name(source, config)));
    return;
  }
  const knowledge::Confidence threshold = knowledge::parse_confidence(config.knowledge.min_confidence);
  std::uint64_t total = 0;
  std::vector<std::string> people;
  for (const knowledge::PersonFacts& person : *facts) {
    std::uint64_t kept = 0;
    for (const knowledge::KnowledgeFact& fact : person.facts) kept += fact.confidence >= threshold;
    if (kept == 0) continue;
    total += kept;
    people.push_back(person.name);
  }
  if (total == 0) return;
  totals.written += total;
  report(fmt::format("  {} \u2014 {} fact(s) for: {}", label(source), total, names(people)));
}

// Whether the core's refusal is the one that confirmed the source's derivatives gone.
bool derivatives_retracted(const knowledge::KnowledgeError& error, const std::string& scope) {
  for (const std::string_view reason :
       {"restricted", "unsafe-path", "invalid-frontmatter", "unstable-source", "unreadable-or-invalid"})
    if (error.text() == ki::PolicyDeniedAfterConfirmedRetraction{scope, std::string(reason)}.text()) return true;
  return false;
}

// A named link is never read through: the core reads its target, which may be live,
// so the link is refused here the way the core refuses an ineligible note, with what
// was drawn from it retracted under the policy lock.
std::expected<ki::KnowledgeUpdate, knowledge::KnowledgeError> refuse_link(const fs::path& source,
                                                                          const config::Config& config,
                                                                          const ki::KnowledgeServices& services) {
  auto lock = ki::acquire_policy_lock();
  if (!lock) return std::unexpected(lock.error());
  return ki::retract_ineligible_source(source, config, true, "unsafe-path", services);
}

// A note at fault is skipped; the knowledge folder at fault stops the run, since every
// later note would meet it too.
CliResult<> ingest(const fs::path& source, bool linked, const config::Config& config,
                   const ki::KnowledgeServices& services, Totals& totals) {
  const std::string scope = label(source);
  auto update = linked ? refuse_link(source, config, services) : ki::ingest_file(source, config, services);
  if (!update) {
    ++totals.errors;
    if (ki::is_folder_fault(update.error())) return std::unexpected(CliError(update.error().text()));
    // The core's text may be the system's and is not shown; its class is.
    const bool restricted = update.error().text().find("restricted") != std::string::npos;
    report(fmt::format("  SKIP {} ({}): {} ({})", scope, note_name(source, config),
                       restricted ? "restricted" : "unreadable, malformed, or outside the configured corpus",
                       derivatives_retracted(update.error(), scope) ? "derivatives retracted"
                                                                     : "derivative cleanup/revalidation was not "
                                                                       "confirmed"));
    return {};
  }
  if (update->facts_written > 0)
    report(fmt::format("  {} \u2014 {} written, {} skipped \u2014 {}", scope, update->facts_written,
                       update->facts_skipped, names(update->people)));
  totals.written += update->facts_written;
  totals.skipped += update->facts_skipped;
  totals.people.insert(update->people.begin(), update->people.end());
  return {};
}

}  // namespace

CliResult<std::vector<fs::path>> ingest_candidates(const config::Config& config) {
  std::error_code ec;
  if (!fs::exists(config.output_dir, ec)) return std::vector<fs::path>{};
  // By where they lie: a note reached by its name and through a link is taken once.
  std::set<fs::path> notes;
  auto walked = md::walk_linked_corpus(config.output_dir, md::ActiveCorpusBudget::standard(),
                                       [&](const md::LinkedWalkEntry& entry) {
                                         if (entry.directory || !ki::is_markdown_name(entry.target)) return;
                                         if (ki::is_live_corpus_path(entry.target, config)) notes.insert(entry.target);
                                       });
  if (!walked)
    return std::unexpected(CliError(
        fmt::format("the meetings folder could not be walked: {}", md::active_corpus_error_text(walked.error()))));
  std::vector<fs::path> candidates(notes.begin(), notes.end());
  // The targets lie below the folder's real path, so the memos folder is looked for there.
  config::Config real = config;
  real.output_dir = fs::canonical(config.output_dir, ec);
  if (ec) real.output_dir = config.output_dir;
  ki::exclude_memos(candidates, real);
  return candidates;
}

CliResult<> cmd_ingest(const cli_tree::Ingest& command, const config::Config& config) {
  if (!config.knowledge.enabled || config.knowledge.path.empty()) {
    report_not_configured();
    return {};
  }
  std::vector<fs::path> sources;
  bool linked = false;  // PATH is a link (never so for `--all`)
  if (command.all) {
    auto candidates = ingest_candidates(config);
    if (!candidates) return std::unexpected(candidates.error());
    sources = std::move(*candidates);
    if (!command.dry_run)
      if (auto reconciled = reconcile_before_all(config); !reconciled) return reconciled;
  } else if (command.path) {
    std::error_code ec;
    linked = fs::symlink_status(*command.path, ec).type() == fs::file_type::symlink;
    // A link that leads out of the meetings folder is refused as every meeting argument
    // is; one that leads to a note inside has its derivatives retracted.
    if (linked && fs::exists(*command.path, ec))
      if (auto named = resolve_meeting_arg(command.path->native(), config, "meeting"); !named)
        return std::unexpected(std::move(named.error()));
    if (linked) {
      report(fmt::format("meeting source {} is policy-ineligible; any tracked derivatives will be retracted",
                         label(*command.path)));
      sources.push_back(*command.path);
    } else {
      // A slug, a file name or a path, as every command that takes a meeting reads it.
      auto named = resolve_meeting_arg(command.path->native(), config, "meeting");
      if (!named) return std::unexpected(std::move(named.error()));
      sources.push_back(std::move(*named));
    }
  } else {
    report("Usage: pellum ingest <path> or pellum ingest --all");
    return {};
  }

  report(fmt::format("Ingesting {} meeting(s) into knowledge base at {}", sources.size(),
                     shown(config.knowledge.path.string())));
  if (command.dry_run) report("(dry run \u2014 no files will be written)\n");
  Totals totals;
  const ki::KnowledgeServices services =
      ki::knowledge_services(summarize::knowledge_extract::extract_from_frontmatter);
  for (const fs::path& source : sources) {
    if (command.dry_run) {
      preview(source, linked, config, totals);
    } else if (auto done = ingest(source, linked, config, services, totals); !done) {
      report(fmt::format("\nStopped. {} fact(s) written, {} skipped, {} people updated before the knowledge "
                         "folder failed.",
                         totals.written, totals.skipped, totals.people.size()));
      return done;
    }
  }
  report(fmt::format("\nDone. {} fact(s) written, {} skipped, {} error(s), {} people updated.", totals.written,
                     totals.skipped, totals.errors, totals.people.size()));
  return {};
}

}  // namespace orvane::cli_app
