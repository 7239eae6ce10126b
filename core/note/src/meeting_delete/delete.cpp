// `delete_meeting`: the lock, the decision between resuming a pending journal and a
// fresh deletion, selection with its per-file locks and digests, and the handling of a
// failure by what the journal on disk says.
#include "orvane/note/meeting_delete/delete.hpp"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <spdlog/spdlog.h>

#include "dir_stream.hpp"
#include "meeting_delete/steps.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::meeting_delete {

namespace fs = std::filesystem;
using meeting_mutation::MutationLocation;
using storage::policy_fs::BoundRecoveryDirectory;
using storage::policy_fs::BoundRecoveryFile;

namespace {

using Outcome = std::expected<std::vector<fs::path>, DeleteError>;

constexpr std::string_view audio_writer_busy = "An audio writer still owns this recording.";
constexpr std::string_view journal_mismatch = "deletion journal does not match this artifact selection";
constexpr std::string_view invalid_artifact = "invalid selected artifact in deletion journal";
constexpr std::string_view changed_after_authorization = "meeting changed after authorization";

std::unexpected<DeleteError> message(std::string text) {
  return std::unexpected(DeleteError(DeleteError::Message{std::move(text)}));
}
std::unexpected<DeleteError> message(const IoError& error) { return message(error.text()); }

std::string lossy_name(const fs::path& path) { return base::text::to_valid_utf8(path.filename().native()); }

bool is_digest(std::string_view digest) {
  return digest.size() == 64 && std::ranges::all_of(digest, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A pending journal may only be resumed by the request it was written for: the same
// note, the same audio choice, and nothing that request could not have selected.
std::expected<void, std::string_view> validate_pending(const Journal& journal, const MutationLocation& location,
                                                       bool with_audio) {
  if (journal.version != journal_version || !base::util::same_path(journal.path, location.meeting_path) ||
      journal.with_audio != with_audio || journal.artifacts.empty() ||
      journal.artifacts.front().name != lossy_name(location.meeting_path))
    return std::unexpected(journal_mismatch);
  for (std::size_t i = 0; i < journal.artifacts.size(); ++i) {
    const Artifact& artifact = journal.artifacts[i];
    const bool plain = storage::policy_fs::validate_entry_name(artifact.name).has_value();
    const bool selectable = journaled_name_allowed(location.meeting_path, with_audio, artifact.name);
    const bool repeated = std::ranges::any_of(journal.artifacts.begin(), journal.artifacts.begin() + i,
                                              [&](const Artifact& earlier) { return earlier.name == artifact.name; });
    if (!plain || !selectable || repeated || !is_digest(artifact.digest)) return std::unexpected(invalid_artifact);
  }
  return {};
}

bool asked_for(const DeleteRequest& request, const fs::path& candidate) {
  if (!request.audio) return true;
  return std::ranges::any_of(*request.audio, [&](const fs::path& p) { return base::util::same_path(p, candidate); });
}

// The note, then each audio artifact asked for that exists now (links followed: a link
// is then refused when it is bound), then the note's re-summarize backups: copies of
// its text, which never outlive it.
std::expected<std::vector<fs::path>, IoError> select(const fs::path& note, const DeleteRequest& request) {
  std::vector<fs::path> selected;
  for (const fs::path& path : artifact_candidates(note, request.with_audio)) {
    if (selected.empty()) {
      selected.push_back(path);
      continue;
    }
    if (!asked_for(request, path)) continue;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    if (exists) selected.push_back(path);
  }
  auto backups = resummarize_backups(note);
  if (!backups) return std::unexpected(backups.error());
  selected.insert(selected.end(), backups->begin(), backups->end());
  return selected;
}

struct Selection {
  std::vector<BoundRecoveryFile> files;  // held until the deletion returns
  std::vector<fs::path> paths;
  Journal journal;
};

// Binds, locks (audio only: the note and its backups are written under the note's
// mutation lock), flushes and hashes one selected file, so its digest describes what
// is on stable storage.
std::expected<Artifact, IoError> take(const fs::path& path, bool is_audio, std::vector<BoundRecoveryFile>& held) {
  auto file = BoundRecoveryFile::bind(path);
  if (!file) return std::unexpected(file.error());
  if (is_audio) {
    auto locked = file->try_lock_exclusive();
    if (!locked) return std::unexpected(locked.error());
    if (!*locked) return std::unexpected(IoError(IoErrorKind::WouldBlock, std::string(audio_writer_busy)));
  }
  if (auto r = file->sync(); !r) return std::unexpected(r.error());
  auto digest = artifact_digest(path);
  if (!digest) return std::unexpected(digest.error());
  held.push_back(std::move(*file));
  return Artifact{lossy_name(path), std::move(*digest)};
}

std::expected<Selection, IoError> take_selection(const MutationLocation& location, const DeleteRequest& request) {
  auto paths = select(location.meeting_path, request);
  if (!paths) return std::unexpected(paths.error());
  Selection selection{{}, *paths, {journal_version, location.meeting_path, request.with_audio, false, {}}};
  for (const fs::path& path : *paths) {
    const bool is_note = base::util::same_path(path, location.meeting_path);
    const bool is_audio = !is_note && !is_resummarize_backup_name(location.meeting_path, lossy_name(path));
    auto artifact = take(path, is_audio, selection.files);
    if (!artifact) return std::unexpected(artifact.error());
    if (is_note && request.note_digest && artifact->digest != *request.note_digest)
      return std::unexpected(IoError(IoErrorKind::InvalidData, std::string(changed_after_authorization)));
    selection.journal.artifacts.push_back(std::move(*artifact));
  }
  return selection;
}

// The live paths a finished journal removed.
std::vector<fs::path> removed(const MutationLocation& location, const Journal& journal) {
  std::vector<fs::path> paths;
  for (const Artifact& artifact : journal.artifacts) paths.push_back(live_artifact_path(location, artifact));
  return paths;
}

Outcome finish(const MeetingMutation& mutation, const Journal& journal, std::vector<fs::path> paths,
               const DeleteRequest& request) {
  if (auto r = finish_committed(mutation, journal, request.on_committed); !r) return std::unexpected(r.error());
  return paths;
}

Outcome fresh_deletion(const MeetingMutation& mutation, const DeleteRequest& request) {
  const MutationLocation& location = mutation.location();
  auto selection = take_selection(location, request);
  if (!selection) return message(selection.error());
  auto directory = BoundRecoveryDirectory::bind_existing(location.meeting_path.parent_path());
  if (!directory) return message(directory.error());
  const Journal& journal = selection->journal;

  if (auto written = write_journal(mutation, journal); !written) {
    // Once a journal is visible, the disk decides, not this process.
    if (base::util::exists_following(location.delete_journal))
      return std::unexpected(recovery_report(location, journal, written.error()));
    return message(written.error());
  }
  seam::reach("journal.written");

  auto moved = retire_artifacts(selection->files, *directory, journal, mutation);
  if (moved) return finish(mutation, *moved, std::move(selection->paths), request);

  // Past the commit point the deletion must be finished, never undone.
  auto on_disk = read_journal(location.delete_journal);
  if (on_disk && on_disk->committed) return std::unexpected(recovery_report(location, *on_disk, moved.error()));
  if (auto undone = roll_back(mutation, journal.artifacts); !undone)
    return std::unexpected(recovery_report_with_detail(
        location, journal, fmt::format("{}; rollback: {}", moved.error().text(), undone.error().text())));
  return message(moved.error());
}

// "<key>.delete.<32 hex>.new" and "<key>.delete.retired.<32 hex>.new": the staged
// journal and marker writes of this note, never read once a write has failed or its
// process died.
bool is_temporary_of(std::string_view name, std::string_view key) {
  constexpr std::size_t nonce_digits = 32;
  if (!name.starts_with(key) || !name.ends_with(".new")) return false;
  name.remove_prefix(key.size());
  name.remove_suffix(4);
  if (!name.starts_with(".delete.")) return false;
  name.remove_prefix(8);
  if (name.starts_with("retired.")) name.remove_prefix(8);
  return name.size() == nonce_digits &&
         std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Under the note's lock no write of its journal is under way: what such a write left
// is removed. A failure is only logged; the temporaries hold no meeting text.
void sweep_journal_temporaries(const MeetingMutation& mutation) {
  const BoundRecoveryDirectory& dir = mutation.mutation_dir();
  auto listing = markdown::detail::DirStream::open(dir.current());
  if (!listing) return;
  std::vector<std::string> leftovers;
  for (auto name = listing->next(); name && *name; name = listing->next())
    if (is_temporary_of(**name, mutation.location().key)) leftovers.push_back(std::move(**name));
  for (const std::string& name : leftovers) {
    auto file = dir.bind_private_control_file(name);
    if (!file || !dir.remove_owned_private_file(std::move(*file)))
      spdlog::warn("a deletion journal's temporary file could not be removed path={}", (dir.path() / name).string());
  }
}

Outcome run(const DeleteRequest& request) {
  const fs::path& path = request.path;
  const bool with_audio = request.with_audio;
  auto mutation = MeetingMutation::lock(path, true);
  if (!mutation) return std::unexpected(recovery_error(path, with_audio, mutation.error().text()));
  const MutationLocation& location = mutation->location();
  sweep_journal_temporaries(*mutation);

  auto status = storage::policy_fs::stat_at(AT_FDCWD, location.delete_journal.native());
  if (!status && status.error().kind() != IoErrorKind::NotFound)
    return std::unexpected(recovery_error(path, with_audio, status.error().text()));
  if (status) {
    auto journal = read_journal(location.delete_journal);
    if (!journal) return std::unexpected(recovery_error(path, with_audio, journal.error().text()));
    if (auto valid = validate_pending(*journal, location, with_audio); !valid)
      return std::unexpected(recovery_error(path, with_audio, valid.error()));
    if (journal->committed) return finish(*mutation, *journal, removed(location, *journal), request);
    if (auto undone = roll_back(*mutation, journal->artifacts); !undone)
      return std::unexpected(recovery_report(location, *journal, undone.error()));
    seam::reach("resume.rolled_back");
  }
  if (request.resume_only) return std::vector<fs::path>{};
  return fresh_deletion(*mutation, request);
}

}  // namespace

std::expected<std::vector<fs::path>, DeleteError> delete_meeting(const DeleteRequest& request) {
  auto outcome = run(request);
  if (!outcome) {
    // A report speaks of the path the caller knows, not the resolved one.
    if (auto* recovery = std::get_if<DeleteError::Recovery>(&outcome.error().value))
      recovery->report.path = base::text::to_valid_utf8(request.path.native());
  }
  return outcome;
}

std::expected<void, DeleteError> delete_meeting(const fs::path& path, bool with_audio) {
  auto outcome = delete_meeting(DeleteRequest{.path = path, .with_audio = with_audio});
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

}  // namespace orvane::note::meeting_delete
