// The journal of a meeting archive: `<key>.archive.json` in the `.pellum-mutations`
// folder beside the note, made durable before the first file moves and removed after
// the last. It names every member of the group (the note last, as it moves last) with
// the claim name it passes through and the identity it had, so that an archive cut
// short by a crash can find each member again: under its own name in the library or
// the archive, or under its claim name in either.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::search {

inline constexpr std::uint32_t archive_journal_version = 1;

struct ArchiveMember {
  std::string name;
  std::string claim;
  std::int64_t device = 0;
  std::uint64_t inode = 0;

  static const json::Record<ArchiveMember>& json_record();
};

struct ArchiveJournal {
  std::uint32_t version = 0;
  std::vector<ArchiveMember> members;

  static const json::Record<ArchiveJournal>& json_record();
};

// "<key>.archive.json"
std::string archive_journal_name(std::string_view key);

// Publishes the journal in `mutations` (the note's owner-private mutations folder)
// under a free name and flushes the folder; a journal already there is AlreadyExists.
// Names that are not UTF-8 could not be found again, so they are refused.
std::expected<void, IoError> write_archive_journal(const storage::policy_fs::BoundRecoveryDirectory& mutations,
                                                   std::string_view key, const ArchiveJournal& journal);

// The journal, or nothing when there is none; one that cannot be read is an error.
std::expected<std::optional<ArchiveJournal>, IoError> read_archive_journal(
    const storage::policy_fs::BoundRecoveryDirectory& mutations, std::string_view key);

// Removes the journal and flushes the folder; one already gone is not an error.
std::expected<void, IoError> remove_archive_journal(const storage::policy_fs::BoundRecoveryDirectory& mutations,
                                                    std::string_view key);

}  // namespace orvane::search
