// Archiving a meeting group. Each member moves through one guarded transfer: a
// no-replace rename to a random claim name in the destination, a check that what
// arrived is the member, a no-replace promotion to its own name and a check again; any
// surprise moves it back or parks it under a hidden name. A group whose later member
// fails is moved back, newest first, and the error says where every member is. A
// journal written before the first move names each member and its claim, and the note
// moves last: an archive a crash cut short is put back in the library by the next
// one, or finished when the note had already reached the archive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "archive_journal.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/meeting_delete/journal.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/search/resolve_slug.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using pfs::join_name;

namespace {

IoError other(std::string message) { return IoError(IoErrorKind::Other, std::move(message)); }

// All 16 bytes in one request, as the names need them.
std::expected<std::array<std::uint8_t, 16>, IoError> random_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
  if (got == static_cast<ssize_t>(bytes.size())) return bytes;
  if (got < 0) {
    const int err = errno;
    if (err > 0) return std::unexpected(other(fmt::format("OS Error: {}", err)));
    return std::unexpected(other("errno: did not return a positive value"));
  }
  return std::unexpected(other("unexpected situation"));
}

std::expected<std::string, IoError> random_name(std::string_view prefix) {
  auto bytes = random_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(prefix) +
         base::text::lower_hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// A transfer's outcome and where the member's name now is, whatever happened.
struct Transferred {
  std::expected<void, IoError> result;
  fs::path at;
};

Transferred failed(IoError error, fs::path at) { return {std::unexpected(std::move(error)), std::move(at)}; }

// Puts what is at `to`/`name` back at `from`/`back`, never over anything.
bool move_back(int to, std::string_view name, int from, std::string_view back) {
  return pfs::rename_at_no_replace(to, name, from, back).has_value();
}

// `claim` is the member's name while it passes from one folder to the other.
Transferred transfer(const BoundMeetingArtifact& member, const std::string& claim, int from, const fs::path& from_path,
                     int to, const fs::path& to_path, bool verify_source) {
  const std::string& name = member.name;
  const fs::path source = join_name(from_path, name);
  if (verify_source && !bind_meeting_artifact(from, name, member.identity(), member.digest, false))
    return failed(other("meeting artifact changed during the requested mutation"), source);
  if (auto r = pfs::rename_at_no_replace(from, name, to, claim); !r) return failed(r.error(), source);
  const fs::path claimed = join_name(to_path, claim);
  meeting_seam::reach("transfer.claimed");
  if (auto dup = member.handle.try_clone(); !dup) return failed(dup.error(), claimed);
  if (!bind_meeting_artifact(to, claim, member.identity(), member.digest, false)) {
    meeting_seam::reach("transfer.moving_back");
    if (move_back(to, claim, from, name))
      return failed(other(fmt::format("meeting artifact replacement was restored to {}", source.native())), source);
    return failed(
        other(fmt::format("meeting artifact replacement was preserved in inactive quarantine at {}", claimed.native())),
        claimed);
  }
  meeting_seam::reach("transfer.verified");
  if (auto promoted = pfs::rename_at_no_replace(to, claim, to, name); !promoted) {
    meeting_seam::reach("transfer.moving_back");
    // The member is whole at its claim name: back to its source, or kept where it is.
    if (move_back(to, claim, from, name))
      return failed(IoError(promoted.error().kind(),
                            fmt::format("meeting artifact claim could not be promoted and was restored to {}: {}",
                                        source.native(), promoted.error().text())),
                    source);
    return failed(
        other(fmt::format("meeting artifact claim could not be promoted and was preserved at {}", claimed.native())),
        claimed);
  }
  const fs::path target = join_name(to_path, name);
  meeting_seam::reach("transfer.promoted");
  if (!bind_meeting_artifact(to, name, member.identity(), member.digest, false)) {
    meeting_seam::reach("transfer.moving_back");
    if (move_back(to, name, from, name))
      return failed(other(fmt::format("promoted meeting artifact replacement was restored to {}", source.native())),
                    source);
    auto second = new_claim_name();
    if (!second || !pfs::rename_at_no_replace(to, name, to, *second))
      return failed(
          other(fmt::format("promoted meeting artifact replacement remains recoverable at {}", target.native())), target);
    const fs::path parked = join_name(to_path, *second);
    return failed(other(fmt::format("promoted meeting artifact replacement was preserved in inactive quarantine at {}",
                                    parked.native())),
                  parked);
  }
  // Both names changed: neither folder may forget it across a crash.
  if (::fsync(to) != 0 || ::fsync(from) != 0) return failed(IoError::last_os_error(), target);
  return {{}, target};
}

// The error that ends a group move, with every member's location appended.
IoError with_locations(const IoError& error, const std::vector<fs::path>& at) {
  std::string places;
  for (const fs::path& path : at) places += (places.empty() ? "" : ", ") + path.native();
  return IoError(error.kind(), fmt::format("{}; the meeting's files are now at: {}", error.text(), places));
}

// Both ends of an archive: the note's folder and the archive folder, held open.
struct ArchiveEnds {
  int library = -1;
  fs::path library_path;
  int archive = -1;  // -1 when there is no archive folder
  fs::path archive_path;
};

bool at_library_name(const std::vector<fs::path>& at, const ArchiveEnds& ends, const std::vector<BoundMeetingArtifact>& group) {
  for (std::size_t k = 0; k < group.size(); ++k)
    if (at[k] != join_name(ends.library_path, group[k].name)) return false;
  return true;
}

// Siblings first, the note last: until the note has moved, the meeting is in the library.
std::vector<std::size_t> move_order(std::size_t size) {
  std::vector<std::size_t> order;
  for (std::size_t k = 1; k < size; ++k) order.push_back(k);
  order.push_back(0);
  return order;
}

// Moves the bound group from the note's folder into the archive, journaled under the
// held mutation lock.
std::expected<std::vector<BoundMeetingArtifact>, IoError> move_group(const AuthorizedMeeting& mutation,
                                                                     const note::MeetingMutation& held,
                                                                     const ArchiveEnds& ends,
                                                                     const std::vector<fs::path>& siblings) {
  auto group = mutation.bind_group(siblings, false);
  if (!group) return std::unexpected(group.error());
  // One rule for every caller: a name the archive already holds is refused, never
  // renamed around, so the archive always shows a meeting under its own names.
  for (const BoundMeetingArtifact& member : *group)
    if (pfs::stat_at(ends.archive, member.name))
      return std::unexpected(IoError(IoErrorKind::AlreadyExists,
                                     fmt::format("the archive already holds {}; nothing was moved",
                                                 join_name(ends.archive_path, member.name).native())));

  const std::vector<std::size_t> order = move_order(group->size());
  ArchiveJournal journal{archive_journal_version, {}};
  for (std::size_t k : order) {
    auto claim = new_claim_name();
    if (!claim) return std::unexpected(claim.error());
    const BoundMeetingArtifact& member = (*group)[k];
    journal.members.push_back({member.name, std::move(*claim), member.device, member.inode});
  }
  const std::string& key = held.location().key;
  if (auto written = write_archive_journal(held.mutation_dir(), key, journal); !written)
    return std::unexpected(written.error());
  meeting_seam::reach("archive.journaled");

  std::vector<fs::path> at;
  for (const BoundMeetingArtifact& member : *group) at.push_back(join_name(ends.library_path, member.name));
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::size_t k = order[step];
    const std::string& claim = journal.members[step].claim;
    Transferred moved = transfer((*group)[k], claim, ends.library, ends.library_path, ends.archive, ends.archive_path, true);
    at[k] = moved.at;
    if (moved.result) continue;
    std::optional<IoError> first_rollback_failure;
    for (std::size_t back_step = step; back_step-- > 0;) {
      const std::size_t j = order[back_step];
      Transferred back = transfer((*group)[j], journal.members[back_step].claim, ends.archive, ends.archive_path,
                                  ends.library, ends.library_path, false);
      at[j] = back.at;
      if (!back.result && !first_rollback_failure) first_rollback_failure = back.result.error();
    }
    IoError error = with_locations(first_rollback_failure.value_or(moved.result.error()), at);
    // Only a meeting that is whole in the library again may forget how it got there.
    if (!at_library_name(at, ends, *group) || !remove_archive_journal(held.mutation_dir(), key))
      return std::unexpected(IoError(error.kind(), fmt::format("{}; the archive's journal is kept at {}", error.text(),
                                                               join_name(held.mutation_dir().path(),
                                                                         archive_journal_name(key))
                                                                   .native())));
    return std::unexpected(std::move(error));
  }
  meeting_seam::reach("archive.moved");
  if (auto removed = remove_archive_journal(held.mutation_dir(), key); !removed)
    return std::unexpected(IoError(removed.error().kind(),
                                   fmt::format("the meeting was archived, but its journal could not be removed: {}",
                                               removed.error().text())));
  return group;
}

// Where a journaled member is now: a (folder, entry) pair holding the file of its
// identity, looked for under every name an archive gives it.
std::optional<std::pair<int, std::string>> find_member(const ArchiveMember& member, const ArchiveEnds& ends) {
  const ArtifactIdentity identity{member.device, member.inode};
  const std::pair<int, std::string> places[] = {{ends.archive, member.name},
                                                {ends.library, member.name},
                                                {ends.archive, member.claim},
                                                {ends.library, member.claim}};
  for (const auto& [folder, name] : places)
    if (folder >= 0 && bind_meeting_artifact(folder, name, identity, std::nullopt, false)) return std::pair{folder, name};
  return std::nullopt;
}

// Settles what a journal left: when the note (the last to move) reached the archive,
// every member goes there; otherwise every member goes back to the library. A member
// found under none of its names was moved by someone else and is left alone.
std::expected<ArchiveRecovery, IoError> settle_journal(const note::MeetingMutation& held, const ArchiveEnds& ends) {
  const std::string& key = held.location().key;
  auto journal = read_archive_journal(held.mutation_dir(), key);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal) return ArchiveRecovery::none;
  const std::vector<ArchiveMember>& members = (*journal)->members;
  bool forward = false;
  if (!members.empty() && ends.archive >= 0)
    forward = bind_meeting_artifact(ends.archive, members.back().name,
                                    ArtifactIdentity{members.back().device, members.back().inode}, std::nullopt, false)
                  .has_value();
  const int target = forward ? ends.archive : ends.library;
  const fs::path& target_path = forward ? ends.archive_path : ends.library_path;
  for (const ArchiveMember& member : members) {
    auto found = find_member(member, ends);
    if (!found || (found->first == target && found->second == member.name)) continue;
    if (auto moved = pfs::rename_at_no_replace(found->first, found->second, target, member.name); !moved)
      return std::unexpected(IoError(moved.error().kind(),
                                     fmt::format("an interrupted archive could not put {} back: {}",
                                                 join_name(target_path, member.name).native(), moved.error().text())));
    meeting_seam::reach("archive.settled");
  }
  if (::fsync(ends.library) != 0 || (ends.archive >= 0 && ::fsync(ends.archive) != 0))
    return std::unexpected(IoError::last_os_error());
  if (auto removed = remove_archive_journal(held.mutation_dir(), key); !removed) return std::unexpected(removed.error());
  return forward ? ArchiveRecovery::archived : ArchiveRecovery::restored;
}

constexpr std::string_view archive_folder = "archive";

}  // namespace

std::expected<std::string, IoError> new_claim_name() { return random_name(claim_prefix); }

std::expected<void, IoError> transfer_meeting_artifact(const BoundMeetingArtifact& member, int from,
                                                       const fs::path& from_path, int to, const fs::path& to_path,
                                                       bool verify_source) {
  auto claim = new_claim_name();
  if (!claim) return std::unexpected(claim.error());
  return transfer(member, *claim, from, from_path, to, to_path, verify_source).result;
}

std::expected<ArchivedMeetingGroup, IoError> AuthorizedMeeting::archive_group(const note::MeetingMutation& held,
                                                                              const std::vector<fs::path>& siblings) const {
  if (!base::util::same_path(held.location().meeting_path, path_))
    return std::unexpected(other("the mutation lock held is not this meeting's"));
  if (!rebind_source(false)) return std::unexpected(other("meeting changed before the requested archive"));
  const fs::path source_path = path_.parent_path();
  if (source_path.empty() || source_path == path_) return std::unexpected(other("meeting source has no parent"));
  // Archived notes are as private as live ones: a new folder is 0700 whatever the umask.
  auto made = pfs::create_private_directory_at(root_handle(), archive_folder);
  if (!made && made.error().kind() != IoErrorKind::AlreadyExists) return std::unexpected(made.error());
  // A new folder's name must outlast a crash as surely as what is moved into it.
  if (made && ::fsync(root_handle()) != 0) return std::unexpected(IoError::last_os_error());
  auto folder = pfs::open_directory_at_no_follow(root_handle(), archive_folder);
  if (!folder) return std::unexpected(folder.error());
  const ArchiveEnds ends{folder_handle(), source_path, folder->get(), join_name(root_, archive_folder)};
  // What an earlier archive of this note left is settled first, and only then are the
  // note's re-summarize backups listed: one that archive had moved is back beside it.
  if (auto settled = settle_journal(held, ends); !settled) return std::unexpected(settled.error());
  if (!rebind_source(false)) return std::unexpected(other("meeting changed before the requested archive"));
  auto backups = note::resummarize_backups(path_);
  if (!backups) return std::unexpected(backups.error());
  std::vector<fs::path> members = siblings;
  for (const fs::path& backup : *backups)
    if (std::ranges::none_of(members, [&](const fs::path& m) { return base::util::same_path(m, backup); }))
      members.push_back(backup);
  auto group = move_group(*this, held, ends, members);
  if (!group) return std::unexpected(group.error());
  ArchivedMeetingGroup archived{join_name(ends.archive_path, group->front().name), {}};
  for (std::size_t i = 1; i < group->size(); ++i)
    archived.siblings.push_back(join_name(ends.archive_path, (*group)[i].name));
  return archived;
}

std::expected<ArchiveRecovery, IoError> recover_interrupted_archive(const fs::path& path, const config::Config& config) {
  auto location = note::meeting_mutation::mutation_location(path);
  if (!location) return ArchiveRecovery::none;  // not a note's path: nothing of ours can be pending
  const fs::path library_path = location->meeting_path.parent_path();
  const fs::path journal = library_path / note::meeting_mutation::mutation_dir_name / archive_journal_name(location->key);
  if (!base::util::exists_no_follow(journal)) return ArchiveRecovery::none;
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) return std::unexpected(other("meeting corpus could not be verified safely"));
  if (!path_inside(root, location->meeting_path)) return ArchiveRecovery::none;
  auto held = note::MeetingMutation::lock(location->meeting_path, false);
  if (!held) {
    // A lock held elsewhere is an archive still running, not one cut short.
    const auto kind = std::holds_alternative<MarkdownError::ConcurrentModification>(held.error().value)
                          ? IoErrorKind::WouldBlock
                          : IoErrorKind::Other;
    return std::unexpected(IoError(kind, held.error().text()));
  }
  auto library = pfs::BoundRecoveryDirectory::bind_existing(library_path);
  if (!library) return std::unexpected(library.error());
  auto root_handle = pfs::open_policy_directory(root);
  if (!root_handle) return std::unexpected(root_handle.error());
  auto archive = pfs::open_directory_at_no_follow(root_handle->get(), archive_folder);
  if (!archive && archive.error().kind() != IoErrorKind::NotFound) return std::unexpected(archive.error());
  const ArchiveEnds ends{library->current(), library_path, archive ? archive->get() : -1,
                         join_name(root, archive_folder)};
  return settle_journal(*held, ends);
}

// A listing's kinds come with its entries, so no file is looked at for the count.
InterruptedMutations find_interrupted_mutations(const config::Config& config, std::size_t max_entries) {
  constexpr std::string_view archive_suffix = ".archive.json";
  constexpr std::string_view delete_suffix = ".delete.json";
  constexpr int max_depth = 3;
  InterruptedMutations found;
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) return found;  // no meetings folder: nothing can be pending in it
  std::vector<fs::path> journals_dirs;
  std::size_t seen = 0;
  // Breadth first over real folders only, so a link cannot lead the pass out of the library.
  std::vector<std::pair<fs::path, int>> folders{{root, 0}};
  for (std::size_t next = 0; next < folders.size() && seen < max_entries; ++next) {
    const auto [folder, depth] = folders[next];
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
    if (!listing) continue;
    for (const dirent* entry; seen < max_entries && (entry = ::readdir(listing.get())) != nullptr;) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++seen;
      // The listing's own kind, a link never taken for a folder; only an unknown one is asked.
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_folder = ::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!is_folder) continue;
      if (name == note::meeting_mutation::mutation_dir_name) {
        journals_dirs.push_back(folder / name);
      } else if (depth < max_depth && !name.starts_with(".") && name != archive_folder) {
        folders.emplace_back(folder / name, depth + 1);
      }
    }
  }
  if (seen >= max_entries)
    found.failures.push_back(fmt::format("{}: only the first {} entries of the meetings folder were looked at",
                                         root.string(), max_entries));
  for (const fs::path& dir : journals_dirs) {
    // The folder was found in the scan: this binds it (0700, as the archive made it).
    auto mutations = pfs::BoundRecoveryDirectory::prepare_owner_private(dir);
    if (!mutations) {
      found.failures.push_back(fmt::format("{}: {}", dir.string(), mutations.error().text()));
      continue;
    }
    std::vector<std::string> archive_keys;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() > archive_suffix.size() && name.ends_with(archive_suffix))
        archive_keys.push_back(name.substr(0, name.size() - archive_suffix.size()));
      if (name.size() <= delete_suffix.size() || !name.ends_with(delete_suffix)) continue;
      // A deletion's journal names its note; only one beside this folder is ours to finish.
      auto journal = note::meeting_delete::read_journal(it->path());
      if (!journal) {
        found.failures.push_back(fmt::format("{}: {}", it->path().string(), journal.error().text()));
      } else if (journal->path.parent_path() == dir.parent_path()) {
        found.deletions.push_back({journal->path, journal->with_audio});
      }
    }
    ec.clear();
    for (const std::string& key : archive_keys) {
      auto journal = read_archive_journal(*mutations, key);
      if (!journal || !*journal || (*journal)->members.empty()) {
        if (!journal) found.failures.push_back(fmt::format("{}: {}", (dir / (key + std::string(archive_suffix))).string(),
                                                           journal.error().text()));
        continue;
      }
      // The note is the journal's last member, beside the mutations folder.
      found.archives.push_back(dir.parent_path() / (*journal)->members.back().name);
    }
  }
  return found;
}

ArchiveRecoveryPass recover_interrupted_archives(const config::Config& config) {
  InterruptedMutations found = find_interrupted_mutations(config);
  ArchiveRecoveryPass pass;
  pass.failures = std::move(found.failures);
  for (const fs::path& note : found.archives) {
    auto settled = recover_interrupted_archive(note, config);
    if (!settled) {
      if (settled.error().kind() != IoErrorKind::WouldBlock)
        pass.failures.push_back(fmt::format("{}: {}", note.string(), settled.error().text()));
    } else if (*settled != ArchiveRecovery::none) {
      ++pass.settled;
      if (*settled == ArchiveRecovery::archived) pass.archived.push_back(note);
    }
  }
  return pass;
}

}  // namespace orvane::search
