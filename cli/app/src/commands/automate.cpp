#include "commands/automate.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>

#include "app/output.hpp"
#include "app/output_targets.hpp"
#include "commands/list_helpers.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/output_file.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"
#include "orvane/cli_tree/maintenance.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view weekly = "weekly-summary";
constexpr std::string_view proactive = "proactive-context";
constexpr std::int64_t stale_after_days = 7;
constexpr std::size_t artifact_read_budget = 64u << 20;

std::string path_text(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

// The section's item lines, at most `limit` of them, or its empty line.
template <class T>
std::string section(const std::vector<T>& items, std::size_t limit, std::string_view empty,
                    const std::function<std::string(const T&)>& line) {
  std::string text;
  std::size_t listed = 0;
  for (const auto& item : items) {
    if (listed == limit) break;
    if (listed++ != 0) text += '\n';
    text += line(item);
  }
  return listed == 0 ? std::string(empty) : text;
}

std::string hit_line(const search::SearchHit& hit) { return fmt::format("- {} ({})", hit.title, hit.date); }

std::string stale_line(const search::StaleCommitment& stale) {
  const auto& who = stale.entry.who;
  return fmt::format("- {}{}", stale.entry.what, who && !note::markdown::is_unassigned(*who) ? fmt::format(" ({})", *who) : "");
}

// The lines one to a line, or the section's empty line.
std::string listed_or(const std::vector<std::string>& lines, std::string_view empty) {
  if (lines.empty()) return std::string(empty);
  std::string text;
  for (const std::string& line : lines) (text += text.empty() ? "" : "\n") += line;
  return text;
}

std::string proactive_digest(const AutomationInputs& in) {
  return fmt::format(
      "# Proactive Context\n\n## Recent Meetings\n\n{}\n\n## Recent Memos\n\n{}\n\n## Stale Commitments\n\n{}\n",
      listed_or(recent_meeting_lines(in.hits, 4), "- No recent meetings."),
      listed_or(recent_memo_lines(in.hits, 4), "- No recent memos."),
      section<search::StaleCommitment>(in.consistency.stale_commitments, 4, "- No stale commitments.", stale_line));
}

std::string weekly_digest(const AutomationInputs& in) {
  const auto arc = [](const search::DecisionConflict& conflict) {
    return fmt::format("- {} -> {}", conflict.topic, conflict.latest.what);
  };
  const auto action = [](const search::OpenActionItem& item) {
    const std::string owner = note::markdown::is_unassigned(item.assignee) ? "" : item.assignee + ": ";
    return fmt::format("- {}{}{}", owner, item.task, item.due ? fmt::format(" (due {})", *item.due) : "");
  };
  return fmt::format(
      "# Weekly Summary\n\n## Volume\n\n- {} meeting or memo artifact(s) in the last 7 days.\n\n## Recent "
      "Meetings\n\n{}"
      "\n\n## Decision Arcs\n\n{}\n\n## Stale Commitments\n\n{}\n\n## Open Actions\n\n{}\n",
      in.hits.size(),
      section<search::SearchHit>(in.hits, 6, "- No meetings or memos in the last 7 days.", hit_line),
      section<search::DecisionConflict>(in.consistency.decision_conflicts, 5,
                                        "- No conflicting decision arcs detected.", arc),
      section<search::StaleCommitment>(in.consistency.stale_commitments, 5, "- No stale commitments detected.",
                                       stale_line),
      section<search::OpenActionItem>(in.open_actions, 6, "- No open action items found.", action));
}

std::string local_stamp(base::timefmt::Clock::time_point now) {
  const std::time_t seconds = base::timefmt::Clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
  return text;
}

CliResult<AutomationInputs> read_library(std::string_view kind, const config::Config& config,
                                         base::timefmt::Clock::time_point now) {
  search::SearchFilters filters;
  filters.since = base::timefmt::rfc3339_local(now - std::chrono::days(7));
  AutomationInputs inputs;
  // A meetings folder nobody has made yet is a library with nothing in it: the digest
  // says so in its own empty sections.
  if (library_not_started(config.output_dir)) return inputs;
  auto hits = search::search_with_mode("", config, filters, search::SearchMode::Auto);
  if (!hits) return std::unexpected(CliError::from_core(hits.error()));
  inputs.hits = std::move(*hits);
  auto consistency = search::consistency_report(config, std::nullopt, stale_after_days);
  if (!consistency) return std::unexpected(CliError::from_core(consistency.error()));
  inputs.consistency = std::move(*consistency);
  if (kind == weekly) {
    auto actions = search::find_open_actions(config, std::nullopt, false);
    if (!actions) return std::unexpected(CliError::from_core(actions.error()));
    inputs.open_actions = std::move(*actions);
  }
  return inputs;
}

CliResult<> write_private(const fs::path& path, std::string_view text) {
  if (auto written = base::util::write_atomic(path, text); !written)
    return std::unexpected(CliError::from_io(written.error()));
  return {};
}

// The record and the draft go beside the artifact, so it is a file in a folder: written
// into when it is a FIFO, never standard output or a device, beside which nothing of the
// user's could stand.
CliResult<> check_artifact(const fs::path& artifact) {
  namespace output_file = base::util::output_file;
  const output_file::Found found = output_file::look(artifact);
  std::string_view what;
  if (found.standing == output_file::Standing::Descriptor)
    what = artifact == "-" ? "standard output" : "one of this run's open descriptors";
  else if (found.standing == output_file::Standing::Device)
    what = "a device";
  else
    return {};
  return std::unexpected(CliError(fmt::format(
      "--output {} is {}: the run writes its record beside the markdown artifact, so --output names a file. Choose "
      "another --output.",
      path_text(artifact), what)));
}

// The record and draft replace whatever entry has their name (a link included), so only
// the same name can reach the digest.
bool same_file(const fs::path& a, const fs::path& b) { return base::util::same_path(a, b); }

bool same_artifact(std::string_view named, const fs::path& artifact) {
  std::error_code ec;
  const fs::path a = fs::absolute(fs::path(named), ec).lexically_normal();
  const fs::path b = fs::absolute(artifact, ec).lexically_normal();
  return named == path_text(artifact) || (!ec && base::util::same_path(a, b));
}

// Whether `beside` is a file an earlier run for `artifact` wrote there (its record or its
// delivery draft), which a run may replace: a regular file that reads as one and names
// this artifact. Anything else there is the user's, who did not name it.
bool written_by_a_run_for(const fs::path& beside, const fs::path& artifact) {
  struct stat st{};
  if (::lstat(beside.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto text = base::util::read_file(beside, artifact_read_budget);
  if (!text || !base::text::valid_utf8(*text)) return false;
  constexpr std::string_view draft_heading = "# Email Draft Payload\n";
  if (text->starts_with(draft_heading)) {
    constexpr std::string_view named = "\n- source_artifact: ";
    const auto at = text->find(named);
    const auto end = at == std::string::npos ? at : text->find("\n- mode: draft-only\n", at + named.size());
    return end != std::string::npos && same_artifact(std::string_view(*text).substr(at + named.size(), end - at - named.size()), artifact);
  }
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return false;
  const auto names_artifact = [&](const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_string() && same_artifact(found->get<std::string>(), artifact);
  };
  const auto draft = json.find("mode");
  if (draft != json.end()) return *draft == "draft-only" && names_artifact("source_artifact");
  return json.contains("generated_at") && json.contains("kind") && names_artifact("output_path");
}

}  // namespace

CliResult<std::string> delivery_payload(std::string_view kind, std::string_view target, const fs::path& source_artifact,
                                        std::string_view text) {
  const std::string source = path_text(source_artifact);
  if (target == "email-markdown")
    return fmt::format(
        "# Email Draft Payload\n\n- delivery_target: email-markdown\n- kind: {}\n- source_artifact: {}\n- mode: "
        "draft-only\n\n## Body\n\n{}",
        kind, source, text);
  if (target == "slack-json") {
    nlohmann::json payload;  // a generic object: its keys print sorted
    payload["delivery_target"] = "slack-json";
    payload["kind"] = std::string(kind);
    payload["mode"] = "draft-only";
    payload["source_artifact"] = source;
    payload["text"] = base::text::to_valid_utf8(text);
    return payload.dump(2);
  }
  return std::unexpected(CliError(fmt::format("unsupported delivery target: {}", target)));
}

std::string automation_digest(std::string_view kind, const AutomationInputs& inputs) {
  return kind == weekly ? weekly_digest(inputs) : proactive_digest(inputs);
}

fs::path automation_record_path(const fs::path& artifact) { return fs::path(artifact).replace_extension("json"); }

fs::path automation_draft_path(const fs::path& artifact, std::string_view target) {
  return fs::path(artifact).replace_extension(target == "slack-json" ? "delivery.json" : "delivery.md");
}

CliResult<note::automations::AutomationRunRecord> run_automation(const cli_tree::Automate& options, const config::Config& config,
                                                                 base::timefmt::Clock::time_point now) {
  if (options.kind != weekly && options.kind != proactive)
    return std::unexpected(CliError(fmt::format("unsupported automation kind: {}", options.kind)));
  const fs::path artifact =
      options.output ? *options.output
                     : base::data_dir() / "automation-runs" / fmt::format("{}-{}.md", local_stamp(now), options.kind);
  const fs::path record_path = automation_record_path(artifact);
  std::optional<fs::path> draft_path;
  if (options.delivery_target) draft_path = automation_draft_path(artifact, *options.delivery_target);
  // The record and the draft are written beside the artifact under derived names; one
  // that is the artifact itself would overwrite the digest.
  if (same_file(record_path, artifact) || (draft_path && same_file(*draft_path, artifact)))
    return std::unexpected(CliError(
        fmt::format("--output {} would be overwritten by the run's own {}; choose a path that does not end in .json",
                    path_text(artifact), same_file(record_path, artifact) ? "record" : "delivery draft")));
  if (options.output)
    if (auto allowed = check_artifact(artifact); !allowed) return std::unexpected(std::move(allowed.error()));
  // The record goes beside the artifact, after it: a folder that takes no new file (the
  // missing ones made first) is named before anything is written, so a run that could
  // not finish changes nothing.
  if (auto why = base::util::output_file::no_new_file_in(record_path.parent_path(), true))
    return std::unexpected(CliError(fmt::format(
        "the run's record {} cannot be written: {}. Nothing was written; choose another --output.",
        path_text(record_path), why->text())));
  // What is written beside a named artifact is held to the rule the artifact was, and
  // replaces only what an earlier run for it wrote: the user named the artifact alone.
  // The default artifact is the data directory's own.
  for (const std::optional<fs::path>& beside : {std::optional(record_path), draft_path}) {
    if (!beside || !options.output) continue;
    if (auto allowed = check_output(*beside, config); !allowed) return std::unexpected(std::move(allowed.error()));
    if (base::util::exists_no_follow(*beside) && !written_by_a_run_for(*beside, artifact))
      return std::unexpected(CliError(fmt::format(
          "{} is already there and is not what a run for {} wrote: the run writes its {} there and never replaces "
          "a file you did not name. Choose another --output.",
          path_text(*beside), path_text(artifact), beside == record_path ? "record" : "delivery draft")));
  }

  auto inputs = read_library(options.kind, config, now);
  if (!inputs) return std::unexpected(inputs.error());
  const std::string digest = automation_digest(options.kind, *inputs);

  if (artifact.has_parent_path())
    if (auto made = base::util::make_dirs(artifact.parent_path(), 0700); !made)
      return std::unexpected(CliError::from_io(made.error()));
  // Written as what stands there: a FIFO is written into, a link followed.
  if (auto written = base::util::output_file::write(artifact, digest); !written)
    return std::unexpected(CliError::from_io(written.error()));
  if (draft_path) {
    // The digest as written: a FIFO's reader took it, so it is not read back.
    auto payload = delivery_payload(options.kind, *options.delivery_target, artifact, digest);
    if (!payload) return std::unexpected(payload.error());
    if (auto written = write_private(*draft_path, *payload); !written) return std::unexpected(written.error());
  }
  note::automations::AutomationRunRecord record;
  record.kind = options.kind;
  record.output_path = path_text(artifact);
  record.delivery_target = options.delivery_target;
  if (draft_path) record.delivery_payload_path = path_text(*draft_path);
  record.generated_at = base::timefmt::to_local(now);
  if (auto written = write_private(record_path, note::automations::to_json(record).dump(2)); !written)
    return std::unexpected(written.error());
  return record;
}

CliResult<> cmd_automate(const cli_tree::Automate& options, const config::Config& config) {
  auto record = run_automation(options, config, base::timefmt::Clock::now());
  if (!record) return std::unexpected(record.error());
  if (!options.json) {
    std::string summary = fmt::format("Automation run complete: {}\n  markdown: {}\n  record: {}\n", record->kind,
                                      record->output_path, path_text(automation_record_path(record->output_path)));
    if (record->delivery_payload_path)
      summary += fmt::format("  delivery payload: {}\n", *record->delivery_payload_path);
    err(summary);
  }
  return out_json(note::automations::to_json(*record));
}

}  // namespace orvane::cli_app
