// The durable steps of a deletion: digests, the journal write, no-replace moves, the
// moving phase with its commit, completion and rollback. Every step that changes a
// name is followed by a flush of the folder it changed, so what the journal says and
// what the disk holds never drift apart across a crash.
#include "meeting_delete/steps.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"

namespace orvane::note::meeting_delete {

namespace fs = std::filesystem;
using meeting_mutation::MutationLocation;
using storage::policy_fs::BoundRecoveryDirectory;
using storage::policy_fs::BoundRecoveryFile;

namespace {

IoError changed() { return IoError(IoErrorKind::InvalidData, std::string(artifact_changed)); }

// SHA-256 of a bound file's whole content, read through a duplicate of its handle; the
// name must still hold that file once the last byte was read.
std::expected<std::string, IoError> digest_of(const BoundRecoveryFile& file) {
  auto handle = file.try_clone_exact_file();
  if (!handle) return std::unexpected(handle.error());
  auto hashed = storage::policy_fs::hash_exact_recovery_file_bounded(handle->get(), UINT64_MAX, storage::policy_fs::Deadline::max());
  if (!hashed) return std::unexpected(hashed.error());
  if (auto r = file.attest_visible_identity(); !r) return std::unexpected(r.error());
  return fmt::format("{:02x}", fmt::join(hashed->second, ""));
}

std::string journal_name(const MeetingMutation& mutation) {
  return mutation.location().delete_journal.filename().native();
}

// The first journal takes a free name; a later one is exchanged with the journal it
// supersedes, which the staged file then removes.
std::expected<void, IoError> publish_journal(const BoundRecoveryDirectory& dir, storage::policy_fs::StagedFile& staged,
                                             const std::string& name) {
  auto current = dir.bind_private_control_file(name);
  if (current) return staged.publish_exchange(*current);
  if (current.error().kind() != IoErrorKind::NotFound) return std::unexpected(current.error());
  if (auto published = staged.publish_no_replace(name); !published) return std::unexpected(published.error());
  return {};
}

// Removes the journal from the owner-private mutations folder, which is flushed after.
// A journal that is already gone is not an error: removal is the last step of both
// completion and rollback, and either may be repeated.
std::expected<void, IoError> remove_journal(const MeetingMutation& mutation) {
  const BoundRecoveryDirectory& dir = mutation.mutation_dir();
  auto journal = dir.bind_private_control_file(journal_name(mutation));
  if (!journal) {
    if (journal.error().kind() == IoErrorKind::NotFound) return {};
    return std::unexpected(journal.error());
  }
  return dir.remove_owned_private_file(std::move(*journal));
}

std::expected<BoundRecoveryDirectory, IoError> note_folder(const MutationLocation& location) {
  return BoundRecoveryDirectory::bind_existing(location.meeting_path.parent_path());
}

// Unlinks a staged copy whose content still matches the journal. The name is bound
// once, so the file whose bytes were checked is the file whose name goes.
std::expected<void, IoError> remove_staged(const BoundRecoveryDirectory& directory, const std::string& name,
                                           std::string_view digest) {
  auto staged = directory.bind_exact_file(name);
  if (!staged) return std::unexpected(staged.error());
  auto seen = digest_of(*staged);
  if (!seen) return std::unexpected(seen.error());
  if (*seen != digest) return std::unexpected(changed());
  return directory.remove_exact_file(std::move(*staged));
}

std::expected<void, IoError> finish_steps(const MeetingMutation& mutation, const Journal& journal) {
  const MutationLocation& location = mutation.location();
  // Durable before the first removal: from here on no other writer may take the name.
  if (auto r = mutation.retire_delete_journal(); !r) return r;
  seam::reach("finish.retired");
  auto directory = note_folder(location);
  if (!directory) return std::unexpected(directory.error());
  for (std::size_t i = 0; i < journal.artifacts.size(); ++i) {
    const Artifact& artifact = journal.artifacts[i];
    auto occupied = directory->entry_exists(artifact.name);
    if (!occupied) return std::unexpected(occupied.error());
    if (*occupied)
      return std::unexpected(
          IoError(IoErrorKind::AlreadyExists, "a retired artifact path is occupied; nothing was overwritten"));
    const std::string staged = staged_artifact_name(location.key, i);
    auto present = directory->entry_exists(staged);
    if (!present) return std::unexpected(present.error());
    // A staged copy that is gone was removed by an earlier attempt.
    if (!*present) continue;
    if (auto r = remove_staged(*directory, staged, artifact.digest); !r) return r;
    seam::reach(fmt::format("finish.removed.{}", i));
  }
  return remove_journal(mutation);
}

}  // namespace

std::expected<std::string, IoError> artifact_digest(const fs::path& path) {
  auto file = BoundRecoveryFile::bind(path);
  if (!file) return std::unexpected(file.error());
  return digest_of(*file);
}

std::expected<void, IoError> verify_artifact_digest(const fs::path& path, std::string_view expected) {
  auto seen = artifact_digest(path);
  if (!seen) return std::unexpected(seen.error());
  if (*seen != expected) return std::unexpected(changed());
  return {};
}

std::expected<void, IoError> write_journal(const MeetingMutation& mutation, const Journal& journal) {
  auto text = journal_text(journal);
  if (!text) return std::unexpected(text.error());
  const BoundRecoveryDirectory& dir = mutation.mutation_dir();
  const fs::path& path = mutation.location().delete_journal;
  auto staged = storage::policy_fs::StagedFile::create(
      dir, [&](std::string_view nonce) { return temporary_journal_path(path, nonce).filename().native(); });
  if (!staged) return std::unexpected(staged.error());
  if (auto r = staged->write(*text); !r) return r;
  seam::reach("write_journal.before_rename");
  if (auto r = publish_journal(dir, *staged, journal_name(mutation)); !r) return r;
  seam::reach("write_journal.after_rename");
  return dir.sync();
}

std::expected<void, IoError> move_artifact_no_replace(const BoundRecoveryDirectory& directory, std::string_view from,
                                                      std::string_view to) {
  auto bound = directory.bind_exact_file(from);
  if (!bound) return std::unexpected(bound.error());
  auto moved = directory.rename_bound_no_replace(std::move(*bound), to);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

std::expected<Journal, IoError> retire_artifacts(const std::vector<BoundRecoveryFile>& selection,
                                              const BoundRecoveryDirectory& directory, const Journal& journal,
                                              const MeetingMutation& mutation) {
  const MutationLocation& location = mutation.location();
  for (std::size_t i = 0; i < journal.artifacts.size(); ++i) {
    const Artifact& artifact = journal.artifacts[i];
    if (auto r = verify_artifact_digest(live_artifact_path(location, artifact), artifact.digest); !r)
      return std::unexpected(r.error());
    if (auto r = selection[i].attest_visible_identity(); !r) return std::unexpected(r.error());
    if (auto r = move_artifact_no_replace(directory, artifact.name, staged_artifact_name(location.key, i)); !r)
      return std::unexpected(r.error());
    seam::reach(fmt::format("retire.moved.{}", i));
  }
  // The caller's journal stays uncommitted: until this write is on disk, a failure
  // must be judged as before the commit.
  Journal committed = journal;
  committed.committed = true;
  if (auto r = write_journal(mutation, committed); !r) return std::unexpected(r.error());
  return committed;
}

std::expected<void, DeleteError> finish_committed(const MeetingMutation& mutation, const Journal& journal,
                                                  const std::function<void()>& on_committed) {
  if (on_committed) on_committed();
  if (auto r = finish_steps(mutation, journal); !r)
    return std::unexpected(recovery_report(mutation.location(), journal, r.error()));
  return {};
}

std::expected<void, IoError> roll_back(const MeetingMutation& mutation, const std::vector<Artifact>& artifacts) {
  const MutationLocation& location = mutation.location();
  auto directory = note_folder(location);
  if (!directory) return std::unexpected(directory.error());
  for (std::size_t i = artifacts.size(); i-- > 0;) {
    const Artifact& artifact = artifacts[i];
    const std::string staged = staged_artifact_name(location.key, i);
    auto present = directory->entry_exists(staged);
    if (!present) return std::unexpected(present.error());
    if (*present) {
      if (auto r = verify_artifact_digest(staged_artifact_path(location, i), artifact.digest); !r) return r;
      if (auto r = move_artifact_no_replace(*directory, staged, artifact.name); !r) return r;
      if (auto r = verify_artifact_digest(live_artifact_path(location, artifact), artifact.digest); !r) return r;
    } else {
      // Never moved, so the rollback has nothing to restore: the file must still be
      // under its live name. Its content is not held to the journal: a file written
      // after selection is exactly what stops a deletion, and it was not touched.
      auto live = directory->bind_exact_file(artifact.name);
      if (!live) return std::unexpected(live.error());
    }
    seam::reach(fmt::format("roll_back.restored.{}", i));
  }
  if (auto r = remove_journal(mutation); !r) return r;
  seam::reach("roll_back.done");
  return {};
}

}  // namespace orvane::note::meeting_delete
