// Directory chains: a canonical path held open from the root down, one handle per
// component, and attestation that walks it again and compares identities.
#include <sys/stat.h>

#include <cassert>
#include <cerrno>

#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> plain_names(const fs::path& canonical) {
  std::vector<std::string> names;
  for (const auto& part : canonical.relative_path()) {
    // canonical_recovery_path leaves nothing but plain components.
    assert(part != "." && part != ".." && !part.empty());
    names.push_back(part.native());
  }
  return names;
}

// Opens `name` beneath `parent`, making it first when it is missing and allowed to be.
std::expected<Handle, IoError> open_or_make(int parent, const std::string& name, bool create_missing) {
  auto opened = open_directory_at_no_follow(parent, name);
  if (opened || !create_missing || opened.error().kind() != IoErrorKind::NotFound) return opened;
  seam::reach("chain.before_create");
  auto c = detail::c_name(name);
  if (!c) return std::unexpected(c.error());
  // AlreadyExists means a peer made it meanwhile: bind theirs, as it is.
  const bool made = ::mkdirat(parent, c->c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return detail::os_error();
  auto opened_now = open_directory_at_no_follow(parent, name);
  // What is made here holds notes or their recovery files: owner-only whatever the umask.
  if (opened_now && made) {
    if (auto r = detail::set_mode(opened_now->get(), 0700); !r) return std::unexpected(r.error());
  }
  return opened_now;
}

}  // namespace

std::expected<BoundDirectoryChain, IoError> BoundDirectoryChain::open_absolute(const fs::path& path,
                                                                               bool create_missing) {
  auto canonical = canonical_recovery_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  BoundDirectoryChain chain;
  chain.anchor_ = canonical->root_path();
  if (chain.anchor_.empty() || chain.anchor_.native().front() != '/')
    return detail::refuse("recovery path has no absolute filesystem anchor");
  auto anchor = open_policy_directory(chain.anchor_);
  if (!anchor) return std::unexpected(anchor.error());
  chain.anchor_handle_ = std::move(*anchor);
  auto current = chain.anchor_handle_.try_clone();
  if (!current) return std::unexpected(current.error());
  for (auto& name : plain_names(*canonical)) {
    auto next = open_or_make(current->get(), name, create_missing);
    if (!next) return std::unexpected(next.error());
    auto kept = next->try_clone();
    if (!kept) return std::unexpected(kept.error());
    chain.directories_.push_back({std::move(name), std::move(*kept)});
    current = std::move(next);
  }
  chain.path_ = std::move(*canonical);
  return chain;
}

std::expected<void, IoError> BoundDirectoryChain::attest() const {
  auto fresh = open_policy_directory(anchor_);
  if (!fresh) return std::unexpected(fresh.error());
  if (!open_file_identity_matches(anchor_handle_.get(), fresh->get()))
    return detail::refuse("recovery filesystem anchor changed; no cleanup was attempted");
  for (const auto& entry : directories_) {
    auto next = open_directory_at_no_follow(fresh->get(), entry.name);
    if (!next) return std::unexpected(next.error());
    if (!open_file_identity_matches(entry.handle.get(), next->get()))
      return detail::refuse("recovery directory ancestor moved or was replaced; no cleanup was attempted");
    fresh = std::move(next);
  }
  return {};
}

std::expected<BoundDirectoryChain, IoError> BoundDirectoryChain::try_clone() const {
  BoundDirectoryChain copy;
  auto anchor = anchor_handle_.try_clone();
  if (!anchor) return std::unexpected(anchor.error());
  copy.anchor_handle_ = std::move(*anchor);
  copy.directories_.reserve(directories_.size());
  for (const auto& entry : directories_) {
    auto handle = entry.handle.try_clone();
    if (!handle) return std::unexpected(handle.error());
    copy.directories_.push_back({entry.name, std::move(*handle)});
  }
  copy.anchor_ = anchor_;
  copy.path_ = path_;
  return copy;
}

std::expected<BoundDirectoryChain, IoError> BoundDirectoryChain::with_child(std::string_view name,
                                                                            const Handle& child) const {
  auto copy = try_clone();
  if (!copy) return copy;
  auto handle = child.try_clone();
  if (!handle) return std::unexpected(handle.error());
  copy->directories_.push_back({std::string(name), std::move(*handle)});
  copy->path_ = join_name(copy->path_, name);
  return copy;
}

const Handle& BoundDirectoryChain::current_handle() const {
  return directories_.empty() ? anchor_handle_ : directories_.back().handle;
}

}  // namespace orvane::storage::policy_fs
