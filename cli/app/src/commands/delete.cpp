#include "commands/delete.hpp"

#include <sys/stat.h>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/refresh.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/search/resolve_slug.hpp"
#include "orvane/summarize/knowledge_extract.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;
using cli_tree::escape_controls;

std::string shown(const fs::path& path) { return escape_controls(path.native()); }

// A path that exists is used as given; otherwise the slug must name exactly one
// active note, so a deletion never acts on whichever match sorts first.
CliResult<fs::path> resolve_target(std::string_view argument, const config::Config& config) {
  struct stat st {};
  if (argument.find('\0') == std::string_view::npos && ::stat(std::string(argument).c_str(), &st) == 0)
    return fs::path(argument);
  const auto not_found = [&] {
    return std::unexpected(CliError(fmt::format("no meeting found matching: {}", escape_controls(argument))));
  };
  auto match = unique_slug_match(argument, config);
  if (!match) return std::unexpected(std::move(match.error()));
  if (*match) return **match;
  return not_found();
}

struct AudioGroup {
  std::vector<fs::path> present;  // safe single files beside the note
  std::vector<std::pair<fs::path, std::string>> refused;  // there, but not safe to move
};

AudioGroup audio_beside(const search::AuthorizedMeeting& mutation) {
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

// Under the note's mutation lock, released before the refresh reads the library: a
// pending deletion closes the note to every other change, moving it included.
CliResult<search::ArchivedMeetingGroup> archive(const search::AuthorizedMeeting& mutation,
                                                const std::vector<fs::path>& group) {
  auto held = note::MeetingMutation::existing(mutation.path());
  if (!held) return std::unexpected(CliError(held.error().text()));
  auto archived = mutation.archive_group(*held, group);
  if (!archived) return std::unexpected(CliError::from_io(archived.error()));
  return std::move(*archived);
}

// A report names where the deletion's journal is, so the user can look.
CliError delete_failed(const note::meeting_delete::DeleteError& error) {
  const auto* report = error.report();
  if (report == nullptr) return CliError(error.text());
  return CliError(fmt::format("{}; the deletion's journal is kept at {}", error.text(), shown(report->recovery_path)));
}

// The journaled deletion; the knowledge refresh runs once it is committed, so a crash
// during the refresh leaves a deletion that the same command finishes, refresh and all.
// Returns the files removed, the note first.
CliResult<std::vector<fs::path>> delete_journaled(note::meeting_delete::DeleteRequest request,
                                                  const config::Config& config) {
  std::optional<CliResult<>> refreshed;
  const fs::path source = request.path;
  request.on_committed = [&] { refreshed = refresh_knowledge(source, config); };
  auto removed = note::meeting_delete::delete_meeting(request);
  // The files are gone whether or not the refresh worked: the user asked.
  if (refreshed && !*refreshed) return std::unexpected(refreshed->error());
  if (!removed) return std::unexpected(delete_failed(removed.error()));
  return std::move(*removed);
}

// What a file that went with the note was, for its line.
std::string_view artifact_kind(const fs::path& note, const fs::path& artifact) {
  return note::is_resummarize_backup_name(note, artifact.filename().native()) ? "re-summarize backup" : "audio artifact";
}

std::string deleted_lines(const std::vector<fs::path>& removed, std::string_view shown_note) {
  std::string lines;
  for (std::size_t i = 1; i < removed.size(); ++i)
    lines += fmt::format("Deleted {}: {}\n", artifact_kind(removed[0], removed[i]), shown(removed[i]));
  return lines + fmt::format("Deleted: {}\n", shown_note);
}

// A deletion killed past its commit point left the note under a hidden name, out of
// reach of a lookup: given the note's path again, it is finished. One killed before
// its commit is undone, and this run goes on as if it had not happened.
CliResult<bool> finish_interrupted(const cli_tree::Delete& command, const config::Config& config) {
  if (command.meeting.find('\0') != std::string::npos) return false;
  auto location = note::meeting_mutation::mutation_location(command.meeting);
  if (!location || base::util::exists_no_follow(location->meeting_path) ||
      !base::util::exists_no_follow(location->delete_journal))
    return false;
  // The resolved path, as a fresh deletion refreshes knowledge for.
  auto removed = delete_journaled(
      {.path = location->meeting_path, .with_audio = command.with_audio, .resume_only = true}, config);
  if (!removed) return std::unexpected(removed.error());
  if (removed->empty()) return false;
  err(deleted_lines(*removed, shown(command.meeting)));
  return true;
}

}  // namespace

CliResult<> cmd_delete(const cli_tree::Delete& command, const config::Config& config) {
  // Deleting is changing what the library holds: nothing is even looked up under deny.
  if (!restricted_policy_allows())
    return std::unexpected(CliError("meeting deletion is unavailable under the active assistant policy"));
  if (command.force) {
    auto finished = finish_interrupted(command, config);
    if (!finished) return std::unexpected(finished.error());
    if (*finished) return {};
  }
  // An archive of this note cut short is settled first, so the note is found whole;
  // one that had brought the note into the archive is finished there.
  if (command.meeting.find('\0') == std::string::npos) {
    auto settled = search::recover_interrupted_archive(command.meeting, config);
    if (!settled) return std::unexpected(CliError::from_io(settled.error()));
    if (*settled == search::ArchiveRecovery::archived && !command.force) {
      if (auto refreshed = refresh_knowledge(command.meeting, config); !refreshed) return std::unexpected(refreshed.error());
      err(fmt::format("Archived: {}\n", escape_controls(command.meeting)));
      return {};
    }
  }
  auto path = resolve_target(command.meeting, config);
  if (!path) return std::unexpected(path.error());
  auto mutation = search::open_authorized_meeting(*path, config, restricted_policy_allows());
  if (!mutation) return std::unexpected(CliError("meeting is unavailable under the active assistant policy"));
  const fs::path source = mutation->path();
  const std::string stem = base::text::to_valid_utf8(source.stem().native());
  AudioGroup audio = audio_beside(*mutation);
  std::vector<fs::path> group;
  if (command.with_audio) group = audio.present;

  std::string lines;
  if (command.force) {
    auto removed = delete_journaled(
        {.path = source, .with_audio = command.with_audio, .audio = group, .note_digest = mutation->digest()}, config);
    if (!removed) return std::unexpected(removed.error());
    lines = deleted_lines(*removed, shown(*path));
  } else {
    // The note's re-summarize backups hold its text: they go where it goes.
    auto backups = note::resummarize_backups(source);
    if (!backups) return std::unexpected(CliError::from_io(backups.error()));
    group.insert(group.end(), backups->begin(), backups->end());
    auto archived = archive(*mutation, group);
    if (!archived) return std::unexpected(archived.error());
    if (auto refreshed = refresh_knowledge(source, config); !refreshed) return std::unexpected(refreshed.error());
    for (const fs::path& artifact : archived->siblings)
      lines += fmt::format("Archived {}: {}\n", artifact_kind(archived->note, artifact), shown(artifact));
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
