#include "commands/delete.hpp"

#include <sys/stat.h>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/policy.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/refresh.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/search/meeting_mutation.hpp"
#include "orvane/search/resolve_slug.hpp"
#include "orvane/summarize/knowledge_extract.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;
using cli_tree::escape_controls;

std::string shown(const fs::path& path) { return escape_controls(path.native()); }

// The notes a slug names, listed so the user can pick one.
CliError ambiguous(std::string_view slug, const std::vector<fs::path>& candidates) {
  std::string message = fmt::format("{} names {} meetings; give the full file name or path of one:",
                                    escape_controls(slug), candidates.size());
  for (const fs::path& candidate : candidates) message += "\n  " + shown(candidate);
  return CliError(std::move(message));
}

// A path that exists is used as given; otherwise the slug must name exactly one
// active note, so a deletion never acts on whichever match sorts first.
CliResult<fs::path> resolve_target(std::string_view argument, const config::Config& config) {
  struct stat st {};
  if (argument.find('\0') == std::string_view::npos && ::stat(std::string(argument).c_str(), &st) == 0)
    return fs::path(argument);
  const auto not_found = [&] {
    return std::unexpected(CliError(fmt::format("no meeting found matching: {}", escape_controls(argument))));
  };
  auto candidates = search::slug_candidates(argument, config);
  if (!candidates) return not_found();
  for (const auto* matches : {&candidates->exact, &candidates->containing}) {
    if (matches->size() == 1) return matches->front();
    if (matches->size() > 1) return std::unexpected(ambiguous(argument, *matches));
  }
  return not_found();
}

// Staging folders are hidden and out of the corpus: say so while a file may be there.
void report_leftover_staging(const config::Config& config) {
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) return;
  for (const fs::path& folder : search::leftover_staging_folders(root))
    err(fmt::format("Note: an interrupted deletion left {}; nothing in it was removed.\n", shown(folder)));
}

struct AudioGroup {
  std::vector<fs::path> present;  // safe single files beside the note
  std::vector<std::pair<fs::path, std::string>> refused;  // there, but not safe to move
};

AudioGroup audio_beside(const search::MeetingMutation& mutation) {
  AudioGroup group;
  for (const fs::path& candidate : note::meeting_audio_artifact_paths(mutation.path())) {
    auto checked = mutation.check_sibling(candidate);
    if (checked) group.present.push_back(candidate);
    else if (checked.error().kind() != IoErrorKind::NotFound) group.refused.emplace_back(candidate, checked.error().text());
  }
  return group;
}

CliResult<> refresh_knowledge(const fs::path& source, const config::Config& config) {
  static const knowledge_ingest::KnowledgeServices services =
      knowledge_ingest::knowledge_services(summarize::knowledge_extract::extract_from_frontmatter);
  if (knowledge_ingest::refresh_after_source_change(source, config, services)) return {};
  return std::unexpected(CliError(fmt::format("meeting source changed, but derived stores could not be safely refreshed ({})",
                                              knowledge::privacy_safe_source_scope(source))));
}

}  // namespace

CliResult<> cmd_delete(const cli_tree::Delete& command, const config::Config& config) {
  // Deleting is changing what the library holds: nothing is even looked up under deny.
  if (!restricted_policy_allows())
    return std::unexpected(CliError("meeting deletion is unavailable under the active assistant policy"));
  report_leftover_staging(config);
  auto path = resolve_target(command.meeting, config);
  if (!path) return std::unexpected(path.error());
  auto mutation = search::open_authorized_meeting_mutation(*path, config, restricted_policy_allows());
  if (!mutation) return std::unexpected(CliError("meeting is unavailable under the active assistant policy"));
  const fs::path source = mutation->path();
  const std::string stem = base::text::to_valid_utf8(source.stem().native());
  AudioGroup audio = audio_beside(*mutation);
  std::vector<fs::path> group;
  if (command.with_audio) group = audio.present;

  std::string lines;
  if (command.force) {
    auto staged = search::MeetingMutation::stage_delete_group(std::move(*mutation), group);
    if (!staged) return std::unexpected(CliError::from_io(staged.error()));
    // The staged files are destroyed whether or not the refresh worked: the user asked.
    auto refreshed = refresh_knowledge(source, config);
    auto finalized = search::StagedMeetingDeletion::finalize(std::move(*staged));
    if (!refreshed) return std::unexpected(refreshed.error());
    if (!finalized) return std::unexpected(CliError::from_io(finalized.error()));
    for (const fs::path& artifact : group) lines += fmt::format("Deleted audio artifact: {}\n", shown(artifact));
    lines += fmt::format("Deleted: {}\n", shown(*path));
  } else {
    auto archived = mutation->archive_group(group);
    if (!archived) return std::unexpected(CliError::from_io(archived.error()));
    if (auto refreshed = refresh_knowledge(source, config); !refreshed) return std::unexpected(refreshed.error());
    for (const fs::path& artifact : archived->siblings)
      lines += fmt::format("Archived audio artifact: {}\n", shown(artifact));
    lines += fmt::format("Archived: {} → {}\n", escape_controls(stem), shown(archived->note));
  }
  if (command.with_audio)
    for (const auto& [artifact, reason] : audio.refused)
      lines += fmt::format("Note: {} was not removed: {}\n", shown(artifact), reason);
  else if (!audio.present.empty())
    lines += fmt::format("Note: audio artifacts still exist alongside {}. Use --with-audio to remove them.\n",
                         shown(*path));
  err(lines);
  return {};
}

}  // namespace orvane::cli_app
