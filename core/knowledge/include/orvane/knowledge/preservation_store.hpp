// The preservation store: the owner-only directory where exact private copies of
// knowledge objects (preservation records) and the provenance manifest live. It must
// lie outside the knowledge folder and outside the meetings folder, so that neither the
// user's knowledge tools, a sync service watching the vault, nor a search over the
// meetings ever sees preserved plaintext. Roots are tried in this order: the data
// directory, the configuration file's folder, the knowledge folder's parent.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

// The store root's name beneath the data directory or the configuration's folder, and
// beside the knowledge folder.
inline constexpr std::string_view preservation_root_name = "preserved-knowledge";
inline constexpr std::string_view preservation_sibling_root_name = ".orvane-preserved-knowledge";

// One knowledge folder's namespace in the store ("kb-" and the FNV-1a 64 of the folder's
// absolute path), held open with its root. Both handles belong to the holder.
struct PreservationStore {
  std::filesystem::path path;            // the namespace directory
  storage::policy_fs::Handle directory;  // the namespace
  storage::policy_fs::Handle root;       // the store root
};

// Chooses the first root outside the knowledge and meetings folders (compared as
// written and with links resolved) that is a real, owner-only directory of this user,
// and binds the namespace in it (0700, created when missing). A root reached through a
// link of its own, or not owned by this user, is passed over; links above the root
// (a home folder kept elsewhere) are the user's choice and are resolved first.
std::expected<PreservationStore, KnowledgeError> bind_preservation_store(const config::Config& config);

// The namespace as a bound owner-private directory of the file layer, proven to be the
// store's open namespace, for callers that publish through bound files.
std::expected<storage::policy_fs::BoundRecoveryDirectory, KnowledgeError> bound_preservation_directory(
    const PreservationStore& store);

// The path when absolute, else the working directory joined with it (the path itself
// when the working directory is unknown). Nothing is resolved.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// Opens every component from the root (or the working directory), creating missing
// ones 0700, never through a link; ".." is refused. The last directory must belong to
// this user and is left 0700.
std::expected<storage::policy_fs::Handle, IoError> open_private_directory_path(const std::filesystem::path& path);

// Creates `name` in the directory exclusively (0600, write-only, no link followed); a
// taken name is AlreadyExists.
std::expected<storage::policy_fs::Handle, IoError> open_private_at(int directory, std::string_view name);

}  // namespace orvane::knowledge
