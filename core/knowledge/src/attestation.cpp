#include "orvane/knowledge/attestation.hpp"

#include <sys/stat.h>

#include <set>

#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

std::unexpected<IoError> changed(std::string message) {
  return std::unexpected(IoError(IoErrorKind::InvalidData, std::move(message)));
}

bool single_link_same_file(const struct stat& a, const struct stat& b) {
  return a.st_nlink == 1 && b.st_nlink == 1 && pfs::same_identity(a, b);
}

}  // namespace

std::expected<bool, IoError> file_matches_bytes(int fd, std::string_view expected) {
  if (expected.size() > knowledge_object_bound) return false;
  auto before = pfs::stat_of(fd);
  if (!before) return std::unexpected(before.error());
  if (!S_ISREG(before->st_mode) || static_cast<std::uint64_t>(before->st_size) != expected.size()) return false;

  std::string chunk(file_chunk_size, '\0');
  std::uint64_t total = 0;
  for (;;) {
    auto read = pfs::read_at(fd, chunk.data(), chunk.size(), total);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    // More than expected, or different: no match, and nothing more is read.
    if (*read > expected.size() - total) return false;
    if (std::string_view(chunk.data(), *read) != expected.substr(total, *read)) return false;
    total += *read;
  }
  auto after = pfs::stat_of(fd);
  if (!after) return std::unexpected(after.error());
  return S_ISREG(after->st_mode) && static_cast<std::uint64_t>(after->st_size) == expected.size() &&
         total == expected.size();
}

std::expected<void, IoError> attest_publication(const fs::path& path, int fd, std::string_view expected) {
  auto held_matches = file_matches_bytes(fd, expected);
  if (!held_matches) return std::unexpected(held_matches.error());
  if (!*held_matches) return changed("knowledge publication content changed before final attestation");
  auto held = pfs::stat_of(fd);
  if (!held) return changed("knowledge publication identity is unavailable");

  auto named = open_regular_file(path);
  if (!named) return std::unexpected(named.error());
  auto named_status = pfs::stat_of(named->get());
  if (!named_status) return changed("knowledge publication identity is unavailable");
  if (!single_link_same_file(*held, *named_status) || !same_open_file(fd, named->get()))
    return changed("knowledge publication name or links changed before final attestation");
  auto named_matches = file_matches_bytes(named->get(), expected);
  if (!named_matches) return std::unexpected(named_matches.error());
  if (!*named_matches) return changed("knowledge publication content changed at the visible-name boundary");

  // A third open: the name must still give this file, whole, after everything above.
  constexpr std::string_view final_change =
      "knowledge publication content, name, or links changed at final attestation";
  auto again = open_regular_file(path);
  if (!again || !same_open_file(fd, again->get())) return changed(std::string(final_change));
  const auto held_identity = fd_identity(fd);
  const auto again_identity = fd_identity(again->get());
  if (!held_identity || !again_identity || *held_identity != *again_identity || held_identity->links != 1)
    return changed(std::string(final_change));
  auto again_matches = file_matches_bytes(again->get(), expected);
  if (!again_matches || !*again_matches) return changed(std::string(final_change));
  return {};
}

std::expected<void, IoError> attest_member_or_absence(const fs::path& path, std::optional<int> member,
                                                      std::string_view expected) {
  if (member) return attest_publication(path, *member, expected);
  return ensure_destination_absent(path);
}

std::expected<void, IoError> attest_successor_directory(const fs::path& staging, int handle,
                                                        const std::vector<SuccessorMember>& members) {
  std::set<std::string> names;
  for (const auto& member : members) names.insert(member.first);

  if (!path_matches_fd(handle, staging)) return changed("PARA successor directory identity changed");
  auto listed = scan_directory_bounded(staging, members.size());
  if (!listed) return std::unexpected(listed.error());
  if (*listed != names) return changed("PARA successor directory entries changed");

  for (const auto& [name, bytes] : members) {
    const fs::path member_path = pfs::join_name(staging, name);
    auto member = open_regular_file(member_path);
    if (!member) return std::unexpected(member.error());
    if (auto r = attest_publication(member_path, member->get(), bytes); !r) return r;
  }

  if (!path_matches_fd(handle, staging)) return changed("PARA successor directory changed at final attestation");
  auto relisted = scan_directory_bounded(staging, members.size());
  if (!relisted) return std::unexpected(relisted.error());
  if (*relisted != names) return changed("PARA successor directory changed at the entry boundary");
  return {};
}

}  // namespace orvane::knowledge
