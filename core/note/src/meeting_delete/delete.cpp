// `delete_meeting`: the lock, the decision between resuming a pending journal and a
// fresh deletion, selection with its per-file locks and digests, and the handling of a
// failure by what the journal on disk says.
#include "orvane/note/meeting_delete/delete.hpp"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "meeting_delete/steps.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::meeting_delete {

namespace fs = std::filesystem;
using meeting_mutation::MutationLocation;
using storage::policy_fs::BoundRecoveryDirectory;
using storage::policy_fs::BoundRecoveryFile;

namespace {

using Outcome = std::expected<void, DeleteError>;

constexpr std::string_view audio_writer_busy = "An audio writer still owns this recording.";
constexpr std::string_view journal_mismatch = "deletion journal does not match this artifact selection";
constexpr std::string_view invalid_artifact = "invalid selected artifact in deletion journal";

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
  const std::vector<fs::path> candidates = artifact_candidates(location.meeting_path, with_audio);
  if (journal.version != journal_version || !base::util::same_path(journal.path, location.meeting_path) ||
      journal.with_audio != with_audio || journal.artifacts.empty() || candidates.size() < journal.artifacts.size() ||
      journal.artifacts.front().name != lossy_name(location.meeting_path))
    return std::unexpected(journal_mismatch);
  for (std::size_t i = 0; i < journal.artifacts.size(); ++i) {
    const Artifact& artifact = journal.artifacts[i];
    const bool plain = storage::policy_fs::validate_entry_name(artifact.name).has_value();
    const bool selectable =
        std::ranges::any_of(candidates, [&](const fs::path& c) { return lossy_name(c) == artifact.name; });
    const bool repeated = std::ranges::any_of(journal.artifacts.begin(), journal.artifacts.begin() + i,
                                              [&](const Artifact& earlier) { return earlier.name == artifact.name; });
    if (!plain || !selectable || repeated || !is_digest(artifact.digest)) return std::unexpected(invalid_artifact);
  }
  return {};
}

// The note, then each audio artifact that exists now (links followed: a link is then
// refused when it is bound).
std::expected<std::vector<fs::path>, IoError> select(const fs::path& note, bool with_audio) {
  std::vector<fs::path> selected;
  for (const fs::path& path : artifact_candidates(note, with_audio)) {
    if (selected.empty()) {
      selected.push_back(path);
      continue;
    }
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    if (exists) selected.push_back(path);
  }
  return selected;
}

struct Selection {
  std::vector<BoundRecoveryFile> files;  // held until the deletion returns
  Journal journal;
};

// Binds, locks (audio only: the note is locked by the mutation), flushes and hashes
// one selected file, so its digest describes what is on stable storage.
std::expected<Artifact, IoError> take(const fs::path& path, bool is_note, std::vector<BoundRecoveryFile>& held) {
  auto file = BoundRecoveryFile::bind(path);
  if (!file) return std::unexpected(file.error());
  if (!is_note) {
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

std::expected<Selection, IoError> take_selection(const MutationLocation& location, bool with_audio) {
  auto paths = select(location.meeting_path, with_audio);
  if (!paths) return std::unexpected(paths.error());
  Selection selection{{}, {journal_version, location.meeting_path, with_audio, false, {}}};
  for (const fs::path& path : *paths) {
    auto artifact = take(path, base::util::same_path(path, location.meeting_path), selection.files);
    if (!artifact) return std::unexpected(artifact.error());
    selection.journal.artifacts.push_back(std::move(*artifact));
  }
  return selection;
}

Outcome fresh_deletion(const MeetingMutation& mutation, bool with_audio) {
  const MutationLocation& location = mutation.location();
  auto selection = take_selection(location, with_audio);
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
  if (moved) return finish_committed(mutation, *moved);

  // Past the commit point the deletion must be finished, never undone.
  auto on_disk = read_journal(location.delete_journal);
  if (on_disk && on_disk->committed) return std::unexpected(recovery_report(location, *on_disk, moved.error()));
  if (auto undone = roll_back(mutation, journal.artifacts); !undone)
    return std::unexpected(recovery_report_with_detail(
        location, journal, fmt::format("{}; rollback: {}", moved.error().text(), undone.error().text())));
  return message(moved.error());
}

Outcome run(const fs::path& path, bool with_audio) {
  auto mutation = MeetingMutation::lock(path, true);
  if (!mutation) return std::unexpected(recovery_error(path, with_audio, mutation.error().text()));
  const MutationLocation& location = mutation->location();

  auto status = storage::policy_fs::stat_at(AT_FDCWD, location.delete_journal.native());
  if (!status && status.error().kind() != IoErrorKind::NotFound)
    return std::unexpected(recovery_error(path, with_audio, status.error().text()));
  if (status) {
    auto journal = read_journal(location.delete_journal);
    if (!journal) return std::unexpected(recovery_error(path, with_audio, journal.error().text()));
    if (auto valid = validate_pending(*journal, location, with_audio); !valid)
      return std::unexpected(recovery_error(path, with_audio, valid.error()));
    if (journal->committed) return finish_committed(*mutation, *journal);
    if (auto undone = roll_back(*mutation, journal->artifacts); !undone)
      return std::unexpected(recovery_report(location, *journal, undone.error()));
    seam::reach("resume.rolled_back");
  }
  return fresh_deletion(*mutation, with_audio);
}

}  // namespace

std::expected<void, DeleteError> delete_meeting(const fs::path& path, bool with_audio) {
  auto outcome = run(path, with_audio);
  if (!outcome) {
    // A report speaks of the path the caller knows, not the resolved one.
    if (auto* recovery = std::get_if<DeleteError::Recovery>(&outcome.error().value))
      recovery->report.path = base::text::to_valid_utf8(path.native());
  }
  return outcome;
}

}  // namespace orvane::note::meeting_delete
