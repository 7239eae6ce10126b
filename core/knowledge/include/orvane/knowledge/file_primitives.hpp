// The small file steps every knowledge rewrite is made of. None trusts a path between
// two steps: names are opened without following a final link, identities are compared
// by device and inode (and link count where it matters), and a change is on stable
// storage only once its file and then its directory are flushed. Nothing here deletes
// or moves anything; the drivers above decide that.
//
// These are file-layer steps, so their errors are IoError values: callers test the kind
// (NotFound, AlreadyExists) and pass the text on as a knowledge error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

using storage::policy_fs::Handle;

// The largest knowledge object that is captured, compared or written whole.
inline constexpr std::uint64_t knowledge_object_bound = 67'108'864;
// Content is compared and captured in pieces of this size.
inline constexpr std::size_t file_chunk_size = 65'536;
// Nesting deeper than this is refused in items and records.
inline constexpr int json_depth_bound = 32;

// ---- Durability -------------------------------------------------------------------

// fsync, retried while interrupted: Linux's fsync reaches the device, which is what the
// knowledge writers mean by a full sync. A file's new name is durable only after its
// directory is synced too.
std::expected<void, IoError> full_sync_fd(int fd);
// Opens the directory (no final link) and syncs it; the handle is closed either way.
std::expected<void, IoError> full_sync_path(const std::filesystem::path& path);

// ---- Identity and opens -----------------------------------------------------------

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> fd_identity(int fd);
// Both status calls succeed and device, inode, mode and link count agree.
bool same_open_file(int a, int b);

// Read-only, no final link, close-on-exec; anything but a regular file is "not a
// regular file".
std::expected<Handle, IoError> open_regular_file(const std::filesystem::path& path);
// The same, for reading and writing.
std::expected<Handle, IoError> open_regular_file_rw(const std::filesystem::path& path);
// A directory, no final link; anything else is "PARA path is not a directory".
std::expected<Handle, IoError> open_directory(const std::filesystem::path& path);
// The path, not followed, is a directory with the handle's device and inode.
bool path_matches_fd(int directory, const std::filesystem::path& path);
// Nothing, not even a dangling link, stands at the path.
std::expected<void, IoError> ensure_destination_absent(const std::filesystem::path& path);

// ---- Listings, depth and names ----------------------------------------------------

// The entry names of a directory (raw bytes, ascending), "." and ".." left out. More
// than `bound` names is "PARA directory exceeded its bounded entry scan"; a directory of
// exactly `bound` entries passes.
std::expected<std::set<std::string>, IoError> scan_directory_bounded(const std::filesystem::path& path,
                                                                     std::size_t bound);
// The same through an open directory handle, which is left where it was.
std::expected<std::set<std::string>, IoError> scan_directory_bounded_at(int directory, std::size_t bound);

// No value of `value`, which lies at `depth`, lies deeper than json_depth_bound.
bool json_depth(const nlohmann::json& value, int depth);

// 16 lowercase hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t value);
// The nanoseconds since the Unix epoch of the knowledge clock (0 before the epoch).
std::uint64_t wall_clock_nanos();
// `directory` joined with `prefix` and the FNV-1a 64 of "{seed}:{pid}:{nanos}:{counter}"
// (the seed read as UTF-8, invalid sequences replaced). Touches nothing: the caller
// creates or renames to it without replacing and tries the next counter on a collision.
std::filesystem::path unique_private_name(const std::filesystem::path& directory, std::string_view prefix,
                                          std::string_view seed, std::uint64_t counter);

}  // namespace orvane::knowledge
