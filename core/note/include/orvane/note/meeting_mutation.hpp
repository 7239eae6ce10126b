// The per-note mutation lock. Every change to a note file is made while holding two
// non-blocking flock leases: one on `.pellum-mutations/<key>.lock`, which stands for
// the note's name whether or not the note exists, and one on the note file itself.
// No lock ever waits: a busy lock is `ChangedOnDisk`, so no two writers can deadlock.
// A pending (`<key>.delete.json`) or committed (`<key>.delete.retired`) deletion
// closes the name to every writer but the deletion code.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::meeting_mutation {

inline constexpr std::string_view mutation_dir_name = ".pellum-mutations";

struct MutationLocation {
  std::filesystem::path meeting_path;  // canonical, absolute
  std::string key;                     // SHA-256 of the file name, 64 lowercase hex digits
  std::filesystem::path delete_journal;
};

// Resolves links in the folder (and in the note, when it exists); creates nothing.
// A path without an ordinary file name is InvalidInput.
std::expected<MutationLocation, IoError> mutation_location(const std::filesystem::path& note);

// "<key>.lock", "<key>.delete.json", "<key>.delete.retired"
std::string lease_name(std::string_view key);
std::string delete_journal_name(std::string_view key);
std::string retired_marker_name(std::string_view key);

}  // namespace orvane::note::meeting_mutation

namespace orvane::note {

// A held lock; dropping it closes both handles, which releases both locks.
class MeetingMutation {
 public:
  // `allow_pending_delete` is for the deletion code alone.
  static std::expected<MeetingMutation, MarkdownError> lock(const std::filesystem::path& note,
                                                            bool allow_pending_delete);
  // As `lock` without the deletion allowance; a note that does not exist is NotFound.
  static std::expected<MeetingMutation, MarkdownError> existing(const std::filesystem::path& note);

  // The locked note's whole text; ChangedOnDisk when its name now names another file.
  std::expected<std::string, MarkdownError> read() const;

  // Writes `text` over the locked note by a staged swap. Refused ("file changed on disk
  // between staging and swap; rewrite aborted") when its front matter differs from that
  // of `read`, the text read under this lock, or the note no longer holds `read`.
  std::expected<void, MarkdownError> replace_body(std::string_view text, std::string_view read) const;

  // Leaves the empty `<key>.delete.retired` marker after a committed deletion.
  std::expected<void, IoError> retire_delete_journal() const;

  const note::meeting_mutation::MutationLocation& location() const { return location_; }
  const storage::policy_fs::BoundRecoveryDirectory& mutation_dir() const { return mutation_dir_; }
  const std::optional<storage::policy_fs::BoundRecoveryFile>& target() const { return target_; }

 private:
  MeetingMutation(note::meeting_mutation::MutationLocation location, storage::policy_fs::BoundRecoveryDirectory mutation_dir,
                  storage::policy_fs::BoundRecoveryLeaseFile lease, std::optional<storage::policy_fs::BoundRecoveryFile> target)
      : location_(std::move(location)),
        mutation_dir_(std::move(mutation_dir)),
        lease_(std::move(lease)),
        target_(std::move(target)) {}

  note::meeting_mutation::MutationLocation location_;
  storage::policy_fs::BoundRecoveryDirectory mutation_dir_;
  storage::policy_fs::BoundRecoveryLeaseFile lease_;
  std::optional<storage::policy_fs::BoundRecoveryFile> target_;
};

}  // namespace orvane::note
