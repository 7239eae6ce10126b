// The staging lease of a note folder, and the sweep of staging files that writers
// killed mid-write left behind. Every staged writer holds the lease
// (".pellum-mutations/staging.lock") shared for as long as its staging file lives. The
// first staged write of a process in a folder takes it exclusively, without waiting:
// holding it proves that no writer of this user is alive there, so every staging file
// in the folder is a leftover, and the sweep removes it. A note's mutation lock sweeps
// the same way, so a run that only deletes, archives or edits clears them too.
#pragma once

#include <expected>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::markdown::detail {

// ".orvane-artifact-" followed by 32 lowercase hex digits and ".tmp".
bool is_staging_name(std::string_view name);

// Sweeps `folder` when this process has not yet done so, then holds its lease shared;
// the lease is released when the value goes. Refused like the note's mutation lock
// when the folder's `.pellum-mutations` cannot be made or is not owner-private.
std::expected<storage::policy_fs::BoundRecoveryLeaseFile, IoError> enter_staging(const storage::policy_fs::BoundRecoveryDirectory& folder);

// The same sweep for a writer that changes the folder without staging in it (a note's
// mutation lock: deletion, archiving, edits): leftovers go as soon as any run changes
// the folder. `mutations` is the folder's owner-private `.pellum-mutations`. A folder
// whose lease is busy is left for a later run; a failure is logged, never returned,
// since the sweep is housekeeping.
void sweep_leftover_staging(const storage::policy_fs::BoundRecoveryDirectory& folder,
                            const storage::policy_fs::BoundRecoveryDirectory& mutations);

}  // namespace orvane::note::markdown::detail
