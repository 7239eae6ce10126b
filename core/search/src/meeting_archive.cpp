// Archiving a meeting group. Each member moves through one guarded transfer: a
// no-replace rename to a random claim name in the destination, a check that what
// arrived is the member, a no-replace promotion to its own name and a check again; any
// surprise moves it back or parks it under a hidden name. A group whose later member
// fails is moved back, newest first, and the error says where every member is.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/encoding.hpp"
#include "orvane/search/authorized_meeting.hpp"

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

Transferred transfer(const BoundMeetingArtifact& member, int from, const fs::path& from_path, int to,
                     const fs::path& to_path, bool verify_source) {
  const std::string& name = member.name;
  const fs::path source = join_name(from_path, name);
  if (verify_source && !bind_meeting_artifact(from, name, member.identity(), member.digest, false))
    return failed(other("meeting artifact changed during the requested mutation"), source);
  auto claim = new_claim_name();
  if (!claim) return failed(claim.error(), source);
  if (auto r = pfs::rename_at_no_replace(from, name, to, *claim); !r) return failed(r.error(), source);
  const fs::path claimed = join_name(to_path, *claim);
  meeting_seam::reach("transfer.claimed");
  if (auto dup = member.handle.try_clone(); !dup) return failed(dup.error(), claimed);
  if (!bind_meeting_artifact(to, *claim, member.identity(), member.digest, false)) {
    meeting_seam::reach("transfer.moving_back");
    if (move_back(to, *claim, from, name))
      return failed(other(fmt::format("meeting artifact replacement was restored to {}", source.native())), source);
    return failed(
        other(fmt::format("meeting artifact replacement was preserved in inactive quarantine at {}", claimed.native())),
        claimed);
  }
  meeting_seam::reach("transfer.verified");
  if (auto promoted = pfs::rename_at_no_replace(to, *claim, to, name); !promoted) {
    meeting_seam::reach("transfer.moving_back");
    // The member is whole at its claim name: back to its source, or kept where it is.
    if (move_back(to, *claim, from, name))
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

// Moves the bound group from the note's folder into `dest` (at `dest_path`).
std::expected<std::vector<BoundMeetingArtifact>, IoError> move_group(const AuthorizedMeeting& mutation, int dest,
                                                                     const fs::path& dest_path,
                                                                     const std::vector<fs::path>& siblings,
                                                                     bool write) {
  auto group = mutation.bind_group(siblings, write);
  if (!group) return std::unexpected(group.error());
  const fs::path source_path = mutation.path().parent_path();
  if (source_path.empty() || source_path == mutation.path()) return std::unexpected(other("meeting source has no parent"));
  for (const BoundMeetingArtifact& member : *group)
    if (pfs::stat_at(dest, member.name))
      return std::unexpected(IoError(IoErrorKind::AlreadyExists, "mutation destination already exists"));

  const int from = mutation.folder_handle();
  std::vector<fs::path> at;
  for (const BoundMeetingArtifact& member : *group) at.push_back(join_name(source_path, member.name));
  for (std::size_t k = 0; k < group->size(); ++k) {
    Transferred moved = transfer((*group)[k], from, source_path, dest, dest_path, true);
    at[k] = moved.at;
    if (moved.result) continue;
    std::optional<IoError> first_rollback_failure;
    for (std::size_t j = k; j-- > 0;) {
      Transferred back = transfer((*group)[j], dest, dest_path, from, source_path, false);
      at[j] = back.at;
      if (!back.result && !first_rollback_failure) first_rollback_failure = back.result.error();
    }
    return std::unexpected(with_locations(first_rollback_failure.value_or(moved.result.error()), at));
  }
  return group;
}

}  // namespace

std::expected<std::string, IoError> new_claim_name() { return random_name(claim_prefix); }

std::expected<void, IoError> transfer_meeting_artifact(const BoundMeetingArtifact& member, int from,
                                                       const fs::path& from_path, int to, const fs::path& to_path,
                                                       bool verify_source) {
  return transfer(member, from, from_path, to, to_path, verify_source).result;
}

std::expected<ArchivedMeetingGroup, IoError> AuthorizedMeeting::archive_group(const std::vector<fs::path>& siblings) const {
  if (!rebind_source(false)) return std::unexpected(other("meeting changed before the requested archive"));
  constexpr std::string_view archive = "archive";
  // Archived notes are as private as live ones: a new folder is 0700 whatever the umask.
  if (auto made = pfs::create_private_directory_at(root_handle(), archive);
      !made && made.error().kind() != IoErrorKind::AlreadyExists)
    return std::unexpected(made.error());
  auto folder = pfs::open_directory_at_no_follow(root_handle(), archive);
  if (!folder) return std::unexpected(folder.error());
  const fs::path archive_path = join_name(root_, archive);
  auto group = move_group(*this, folder->get(), archive_path, siblings, false);
  if (!group) return std::unexpected(group.error());
  ArchivedMeetingGroup archived{join_name(archive_path, group->front().name), {}};
  for (std::size_t i = 1; i < group->size(); ++i) archived.siblings.push_back(join_name(archive_path, (*group)[i].name));
  return archived;
}

}  // namespace orvane::search
