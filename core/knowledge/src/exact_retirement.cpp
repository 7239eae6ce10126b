#include "orvane/knowledge/exact_retirement.hpp"

#include <sys/stat.h>

#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/file_primitives.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

std::unexpected<IoError> refused(std::string message) {
  return std::unexpected(IoError(IoErrorKind::InvalidData, std::move(message)));
}

bool is_captured(const struct stat& status, const KnowledgeCapture& capture) {
  return static_cast<std::uint64_t>(status.st_dev) == capture.device &&
         static_cast<std::uint64_t>(status.st_ino) == capture.inode;
}

}  // namespace

std::expected<std::optional<Handle>, IoError> verify_capture_before_retirement(const fs::path& capture_path,
                                                                               const KnowledgeCapture& capture) {
  if (capture.is_symlink) return std::optional<Handle>();
  if (capture.links != 1) return refused("knowledge object has multiple links; refusing destructive mutation");
  // Read-only: every check only reads, and a page the user made read-only must not fail
  // here, once it has already left its public name.
  auto file = open_regular_file(capture_path);
  if (!file) return std::unexpected(file.error());
  auto status = pfs::stat_of(file->get());
  if (!status) return std::unexpected(status.error());
  auto identity = fd_identity(file->get());
  if (!identity) return refused("knowledge capture identity is unavailable");
  auto matches = file_matches_bytes(file->get(), capture.bytes);
  if (!matches) return std::unexpected(matches.error());
  if (!S_ISREG(status->st_mode) || static_cast<std::uint64_t>(status->st_size) != capture.length ||
      status->st_mtim.tv_sec != capture.modified_seconds || status->st_mtim.tv_nsec != capture.modified_nanos ||
      identity->device != capture.device || identity->inode != capture.inode || identity->links != 1 || !*matches)
    return refused("knowledge capture changed before exact retirement");
  return std::optional<Handle>(std::move(*file));
}

std::expected<void, IoError> retire_capture_exact(const fs::path& capture_path, const std::optional<Handle>& handle,
                                                  const KnowledgeCapture& capture, const PublicSide& side) {
  if (!handle) return {};
  constexpr std::string_view changed = "knowledge capture name, links, or content changed before exact retirement";
  auto held = pfs::stat_of(handle->get());
  if (!held) return std::unexpected(held.error());
  if (!fd_identity(handle->get())) return refused("knowledge capture identity is unavailable");
  auto named = open_regular_file(capture_path);
  if (!named) return refused("knowledge capture name changed before exact retirement");
  auto named_status = pfs::stat_of(named->get());
  if (!named_status || !fd_identity(named->get())) return refused("knowledge capture identity is unavailable");
  auto matches = file_matches_bytes(handle->get(), capture.bytes);
  if (!matches) return std::unexpected(matches.error());
  if (!S_ISREG(held->st_mode) || !S_ISREG(named_status->st_mode) || held->st_nlink != 1 ||
      named_status->st_nlink != 1 || !pfs::same_identity(*held, *named_status) ||
      !same_open_file(handle->get(), named->get()) || !is_captured(*held, capture) ||
      static_cast<std::uint64_t>(held->st_size) != capture.length || !*matches)
    return refused(std::string(changed));

  if (auto r = attest_member_or_absence(side.path, side.replacement, side.bytes); !r) return r;
  if (!attest_publication(capture_path, handle->get(), capture.bytes))
    return refused("knowledge capture changed at the exact retirement boundary");
  return {};
}

}  // namespace orvane::knowledge
