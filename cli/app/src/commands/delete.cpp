#include "commands/delete.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/refresh.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/search/authorized_read.hpp"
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
  // A note's file name names the library's note, whatever the working folder holds.
  if (argument.ends_with(".md") && argument.find('/') == std::string_view::npos) {
    auto named = unique_slug_match(argument, config);
    if (!named) return std::unexpected(std::move(named.error()));
    if (*named) return **named;
  }
  if (auto relative = in_meetings_folder(argument, config)) return *relative;
  // The entry itself: a link is found as the link, even one that points nowhere.
  struct stat st {};
  if (argument.find('\0') == std::string_view::npos && ::lstat(std::string(argument).c_str(), &st) == 0)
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

// What keeps a file of the meetings folder from being a note any reader takes: its
// front matter does not read or is missing, or its bytes are not UTF-8 (a hand edit
// in another encoding). None for a note that reads, or a file outside the folder.
struct Unreadable {
  fs::path path;                      // canonical
  std::optional<std::string> digest;  // of the bytes the fault was found in, when read stably
  note::markdown::LeftOut fault;
};

std::optional<Unreadable> unreadable_note(const fs::path& path, const config::Config& config) {
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) return std::nullopt;
  if (auto stable = note::markdown::read_stable_active_markdown(path, root)) {
    auto fault = note::markdown::left_out_fault(stable->path, stable->text);
    if (!fault) return std::nullopt;
    std::optional<std::string> digest;
    if (auto sum = storage::policy_fs::sha256_of(stable->text))
      digest = base::text::lower_hex(std::string_view(reinterpret_cast<const char*>(sum->data()), sum->size()));
    return Unreadable{stable->path, std::move(digest), std::move(*fault)};
  }
  auto fault = search::unreadable_in_folder(path, root);
  if (!fault) return std::nullopt;
  fs::path found = fault->path;
  return Unreadable{std::move(found), std::nullopt, std::move(*fault)};
}

// A link, a FIFO or a socket under a note's name holds no note: the entry itself goes,
// never what a link points to. It is first moved to a hidden name beside it (never over
// anything), so that what is removed is what was looked at; an entry that turned into a
// file meanwhile is put back.
CliResult<std::vector<fs::path>> remove_entry(const fs::path& entry) {
  const fs::path hidden = entry.parent_path() / ("." + entry.filename().native() + ".pellum-delete");
  if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, hidden.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(CliError::from_io(IoError::last_os_error()).context(fmt::format("could not remove {}", shown(entry))));
  struct stat st {};
  if (::lstat(hidden.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    (void)::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, entry.c_str(), RENAME_NOREPLACE);
    return std::unexpected(meeting_changed_error());
  }
  if (::unlink(hidden.c_str()) != 0)
    return std::unexpected(CliError::from_io(IoError::last_os_error()).context(fmt::format("could not remove {}", shown(entry))));
  return std::vector<fs::path>{entry};
}

// A note no reader takes has no policy to honour, and this command may remove
// restricted notes: given `--force` it goes as any other, with the audio beside it
// that is safe to move, through the journaled deletion, which removes it only while
// it holds the bytes found here.
CliResult<std::vector<fs::path>> delete_unreadable(const Unreadable& note, const cli_tree::Delete& command,
                                                                  const config::Config& config) {
  using note::markdown::Fault;
  if (note.fault.fault == Fault::Link || note.fault.fault == Fault::NotAFile) return remove_entry(note.path);
  std::optional<std::string> digest = note.digest;
  if (!digest) {
    auto sum = note::meeting_delete::artifact_digest(note.path);
    if (!sum) return std::unexpected(CliError::from_io(sum.error()));
    digest = std::move(*sum);
  }
  std::vector<fs::path> audio;
  for (const fs::path& candidate : note::meeting_audio_artifact_paths(note.path)) {
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) audio.push_back(candidate);
  }
  return delete_journaled(
      {.path = note.path, .with_audio = command.with_audio, .audio = std::move(audio), .note_digest = std::move(digest)},
      config);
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

// ---- What killed runs left ------------------------------------------------------------

// Another process holds the note's lock: its deletion or archive is running, not cut short.
bool busy(const fs::path& note) {
  auto held = note::MeetingMutation::lock(note, true);
  return !held && std::holds_alternative<MarkdownError::ConcurrentModification>(held.error().value);
}

// A pending deletion is resumed with the audio choice it was made with: past its commit
// point it must finish as it began; before it, it is undone whole. The files removed,
// empty when it was undone.
CliResult<std::vector<fs::path>> settle_deletion(const fs::path& note, bool with_audio, const config::Config& config) {
  return delete_journaled({.path = note, .with_audio = with_audio, .resume_only = true}, config);
}

// An archive found finished reaches the knowledge stores as a fresh one does.
CliResult<search::ArchiveRecovery> settle_archive(const fs::path& note, const config::Config& config) {
  auto settled = search::recover_interrupted_archive(note, config);
  if (!settled) return std::unexpected(CliError::from_io(settled.error()));
  if (*settled == search::ArchiveRecovery::archived)
    if (auto refreshed = refresh_knowledge(note, config); !refreshed) return std::unexpected(refreshed.error());
  return *settled;
}

void warn_unsettled(const fs::path& note, const CliError& error) {
  spdlog::warn("an interrupted deletion or archive of {} could not be settled: {}", shown(note), error.report());
}

// Everything found, each note alone: one that fails is named and the rest go on.
void settle_found(const search::InterruptedMutations& found, const config::Config& config) {
  for (const std::string& failure : found.failures)
    spdlog::warn("interrupted deletions and archives could not all be looked for: {}", failure);
  for (const search::PendingDeletion& pending : found.deletions) {
    if (busy(pending.note)) continue;
    if (auto settled = settle_deletion(pending.note, pending.with_audio, config); !settled)
      warn_unsettled(pending.note, settled.error());
  }
  for (const fs::path& note : found.archives) {
    auto settled = settle_archive(note, config);
    if (!settled && !busy(note)) warn_unsettled(note, settled.error());
  }
}

// The note of pending work the argument names: by its path, or, for a slug, the one
// note of that very name with a journal (a hidden note is matched no looser).
std::optional<fs::path> named_pending(std::string_view argument, const search::InterruptedMutations& found) {
  if (argument.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto location = note::meeting_mutation::mutation_location(fs::path(argument))) {
    const auto same = [&](const fs::path& note) { return base::util::same_path(note, location->meeting_path); };
    if (base::util::exists_no_follow(location->delete_journal) || std::ranges::any_of(found.archives, same))
      return location->meeting_path;
  }
  std::optional<fs::path> named;
  const auto consider = [&](const fs::path& note) {
    if (base::text::to_valid_utf8(note.stem().native()) != argument) return true;
    if (named && !base::util::same_path(*named, note)) return false;  // two of that name: the lookup decides
    named = note;
    return true;
  };
  for (const search::PendingDeletion& pending : found.deletions)
    if (!consider(pending.note)) return std::nullopt;
  for (const fs::path& note : found.archives)
    if (!consider(note)) return std::nullopt;
  return named;
}

// Settles the pending work of the note the user named, in this command's words. True
// when that ended the request: a deletion past its commit point finished, or (without
// `--force`) an archive that had brought the note into the archive finished there. A
// deletion undone, or an archive put back, leaves the request to go on afresh.
CliResult<bool> settle_named(const fs::path& note, const cli_tree::Delete& command, const config::Config& config) {
  auto location = note::meeting_mutation::mutation_location(note);
  if (location && base::util::exists_no_follow(location->delete_journal)) {
    auto journal = note::meeting_delete::read_journal(location->delete_journal);
    const bool with_audio = journal ? journal->with_audio : command.with_audio;
    auto removed = settle_deletion(note, with_audio, config);
    if (!removed) return std::unexpected(removed.error());
    if (!removed->empty()) {
      err(deleted_lines(*removed, shown(note)));
      return true;
    }
  }
  auto settled = settle_archive(note, config);
  if (!settled) return std::unexpected(settled.error());
  if (*settled != search::ArchiveRecovery::archived || command.force) return false;
  err(fmt::format("Archived: {}\n", escape_controls(command.meeting)));
  return true;
}

}  // namespace

void settle_interrupted_mutations(const config::Config& config) {
  settle_found(search::find_interrupted_mutations(config), config);
}

CliResult<> cmd_delete(const cli_tree::Delete& command, const config::Config& config) {
  // Deleting is changing what the library holds: nothing is even looked up under deny.
  if (!restricted_policy_allows())
    return std::unexpected(CliError("meeting deletion is unavailable under the active assistant policy"));
  // What killed runs left is settled before the lookup, so the note is found whole
  // wherever it was left; the one this command names first, in its own words.
  const search::InterruptedMutations found = search::find_interrupted_mutations(config);
  if (auto named = named_pending(command.meeting, found)) {
    auto ended = settle_named(*named, command, config);
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return {};
  }
  settle_found(found, config);
  auto path = resolve_target(command.meeting, config);
  if (!path) return std::unexpected(path.error());
  // A journal the look-around could not reach is this note's to settle all the same.
  if (auto ended = settle_named(*path, command, config); !ended) {
    return std::unexpected(ended.error());
  } else if (*ended) {
    return {};
  }
  auto mutation = search::open_authorized_meeting(*path, config, restricted_policy_allows());
  if (!mutation)
    if (auto unreadable = unreadable_note(*path, config)) {
      if (!command.force) return std::unexpected(CliError(escape_controls(note::markdown::left_out_refusal(unreadable->fault))));
      auto removed = delete_unreadable(*unreadable, command, config);
      if (!removed) return std::unexpected(removed.error());
      err(deleted_lines(*removed, shown(*path)));
      return {};
    }
  // Deletion is refused under deny before this: the policy is not why the note is refused.
  if (!mutation) return std::unexpected(CliError(mutation.error().text()));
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
    if (command.with_audio) jobs::delete_captures_for_output(source);
    lines = deleted_lines(*removed, shown(*path));
  } else {
    // The note's re-summarize backups go with it: the archive adds them once it has
    // settled what an earlier archive left.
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
