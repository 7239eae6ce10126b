// The durable steps of a meeting deletion, shared by the fresh deletion and the
// resumption of an interrupted one: the journal write, the no-replace moves, the
// moving phase with its commit, the completion and the rollback.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/note/meeting_delete/journal.hpp"
#include "orvane/note/meeting_delete/recovery.hpp"
#include "orvane/note/meeting_delete/seam.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::meeting_delete {

// The text of every digest check that fails.
inline constexpr std::string_view artifact_changed = "deletion artifact changed; retained for recovery";

// The one way the journal is written: staged beside it (exclusive, 0600, flushed and
// read back), published under its name (the first without replacing anything, a later
// one by exchange, so a previous journal is superseded atomically), then the folder
// flushed. A temporary file left by a failure is never read.
std::expected<void, IoError> write_journal(const MeetingMutation& mutation, const Journal& journal);

// Binds `from` in `directory` (a single-link regular file, never a link) and renames it
// to `to` without replacing anything; the folder is flushed after the rename.
std::expected<void, IoError> move_artifact_no_replace(const storage::policy_fs::BoundRecoveryDirectory& directory,
                                                      std::string_view from, std::string_view to);

// The moving phase: each artifact, still holding its selected content under its
// selected file, goes to its staged name; then the journal is rewritten as committed,
// the point after which the deletion is finished and never undone. Returns the
// committed journal.
std::expected<Journal, IoError> retire_artifacts(const std::vector<storage::policy_fs::BoundRecoveryFile>& selection,
                                              const storage::policy_fs::BoundRecoveryDirectory& directory,
                                              const Journal& journal, const MeetingMutation& mutation);

// The completion of a committed journal: `on_committed` (when set), the retired marker
// made durable, each staged copy removed after its content matched the journal, then
// the journal removed. Any failure becomes a report and leaves the rest for the next
// attempt.
std::expected<void, DeleteError> finish_committed(const MeetingMutation& mutation, const Journal& journal,
                                                  const std::function<void()>& on_committed);

// The undo of an uncommitted journal, last artifact first: each staged copy whose
// content matches goes back under its live name (never over a file there), then the
// journal is removed. The first failure stops it.
std::expected<void, IoError> roll_back(const MeetingMutation& mutation, const std::vector<Artifact>& artifacts);

}  // namespace orvane::note::meeting_delete
