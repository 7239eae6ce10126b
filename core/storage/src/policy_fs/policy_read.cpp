// Bounded reads of policy sources: small UTF-8 files beneath a root (vocabulary and
// correction stores, context files, meeting notes) read as one single-link regular
// file, reached without links below the root, that did not change while it was read.
#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

using detail::refuse;

namespace {

constexpr std::size_t compare_piece = 16u << 10;
constexpr std::string_view changed = "policy source changed while it was read";

std::expected<fs::path, IoError> real_path(const fs::path& path) {
  auto name = detail::c_name(path.native());
  if (!name) return std::unexpected(name.error());
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name->c_str(), nullptr), &std::free);
  if (!resolved) return detail::os_error();
  return fs::path(resolved.get());
}

// The components of `path` below `root`, when it lies beneath it component-wise.
std::expected<std::vector<std::string>, IoError> remainder_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing empty element of "dir/"
    if (p == path.end() || *r != *p) return refuse("policy source escaped its root");
  }
  std::vector<std::string> rest;
  for (; p != path.end(); ++p) {
    if (p->empty() || *p == "." || *p == ".." || *p == "/") return refuse("policy source path is invalid");
    rest.push_back(p->native());
  }
  if (rest.empty()) return refuse("policy source path is invalid");
  return rest;
}

// Opens the directories of `names` but the last beneath `base`, never through a link.
std::expected<Handle, IoError> walk_parent(const Handle& base, const std::vector<std::string>& names) {
  auto current = base.try_clone();
  for (std::size_t i = 0; current && i + 1 < names.size(); ++i)
    current = open_directory_at_no_follow(current->get(), names[i]);
  return current;
}

// Reads the file twice: first to its end (never past size + 1 bytes), then again in
// 16 KiB pieces compared with the first read. Any difference is a change.
std::expected<std::string, IoError> read_stable_bytes(int fd, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = read_at(fd, bytes.data() + got, bytes.size() - got, got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got != size) return refuse(std::string(changed));
  bytes.resize(got);
  seam::reach("policy_read.between_reads");
  char piece[compare_piece];
  std::size_t at = 0;
  for (;;) {
    auto n = read_at(fd, piece, sizeof piece, at);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (at + *n > bytes.size() || std::string_view(piece, *n) != std::string_view(bytes).substr(at, *n))
      return refuse(std::string(changed));
    at += *n;
  }
  if (at != bytes.size()) return refuse(std::string(changed));
  return bytes;
}

// The name still resolves, link-free from the root handle, to the file that was read.
bool still_names_from(const Handle& base, const std::vector<std::string>& names, int file) {
  auto parent = walk_parent(base, names);
  if (!parent) return false;
  auto st = stat_at(parent->get(), names.back());
  auto opened = stat_of(file);
  return st && opened && S_ISREG(st->st_mode) && same_identity(*st, *opened);
}

bool single_link_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// The chain still stands, proved through its held handles: the anchor's name and each
// directory's name beneath its held parent, looked up afresh without following links,
// still name the directory held open. As strong as reopening from "/" and far cheaper.
std::expected<void, IoError> attest_held(const BoundDirectoryChain& chain) {
  const auto same_directory = [](const std::expected<struct stat, IoError>& named, int held) {
    return named && S_ISDIR(named->st_mode) && directory_identity_matches(*named, held);
  };
  if (!same_directory(stat_at(AT_FDCWD, chain.anchor().native()), chain.anchor_handle().get()))
    return refuse("recovery filesystem anchor changed; no cleanup was attempted");
  int parent = chain.anchor_handle().get();
  for (const auto& entry : chain.directories()) {
    if (!same_directory(stat_at(parent, entry.name), entry.handle.get()))
      return refuse("recovery directory ancestor moved or was replaced; no cleanup was attempted");
    parent = entry.handle.get();
  }
  return {};
}

// Each read walks to the source's folder afresh from the root handle.
struct FreshWalk {
  const Handle& base;
  std::optional<Handle> parent;

  std::expected<int, IoError> parent_of(const std::vector<std::string>& names) {
    auto opened = walk_parent(base, names);
    if (!opened) return std::unexpected(opened.error());
    parent = std::move(*opened);
    return parent->get();
  }
  bool still_names(const std::vector<std::string>& names, int file) const {
    return still_names_from(base, names, file);
  }
};

// The walk of a bound reader: the folders of the last source's path stay open, and one
// is used again only while its name, looked up afresh without following links, still
// names it; from the first that does not, the folders are opened anew as a fresh walk
// would. Consecutive notes of one folder then cost a status per folder, not four opens.
struct HeldWalk {
  int base;
  std::vector<BoundDirectoryEntry>& held;

  std::expected<int, IoError> parent_of(const std::vector<std::string>& names) {
    int at = base;
    std::size_t kept = 0;
    for (; kept + 1 < names.size() && kept < held.size() && held[kept].name == names[kept]; ++kept) {
      auto named = stat_at(at, names[kept]);
      if (!named || !directory_identity_matches(*named, held[kept].handle.get())) break;
      at = held[kept].handle.get();
    }
    held.resize(kept);
    for (std::size_t i = kept; i + 1 < names.size(); ++i) {
      auto next = open_directory_at_no_follow(at, names[i]);
      if (!next) return std::unexpected(next.error());
      held.push_back({names[i], std::move(*next)});
      at = held.back().handle.get();
    }
    return at;
  }
  bool still_names(const std::vector<std::string>& names, int file) {
    auto parent = parent_of(names);
    if (!parent) return false;
    auto st = stat_at(*parent, names.back());
    auto opened = stat_of(file);
    return st && opened && S_ISREG(st->st_mode) && same_identity(*st, *opened);
  }
};

// The read proper, beneath a chain bound to the resolved root; `attest` proves the chain
// before and after it, `walk` reaches the source's folder.
template <typename Attest, typename Walk>
std::expected<BoundUtf8File, IoError> read_beneath(const fs::path& real_root, const BoundDirectoryChain& chain,
                                                   fs::path real_source, const Attest& attest, Walk walk) {
  auto names = remainder_below(real_root, real_source);
  if (!names) return std::unexpected(names.error());
  if (auto r = attest(chain); !r) return std::unexpected(r.error());
  auto parent_fd = walk.parent_of(*names);
  if (!parent_fd) return std::unexpected(parent_fd.error());
  const int parent = *parent_fd;
  const std::string& leaf = names->back();

  auto lexical = stat_at(parent, leaf);
  if (!lexical) return std::unexpected(lexical.error());
  if (!S_ISREG(lexical->st_mode)) return refuse("policy source is not a single-link regular file");
  // O_NONBLOCK: a FIFO put in its place must not stall the open.
  auto file = detail::open_at(parent, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return std::unexpected(file.error());
  auto first = stat_of(file->get());
  if (!first) return std::unexpected(first.error());
  if (!single_link_regular(*first) || static_cast<std::uint64_t>(first->st_size) > policy_source_ceiling)
    return refuse("policy source is not a bounded single-link regular file");

  auto bytes = read_stable_bytes(file->get(), static_cast<std::uint64_t>(first->st_size));
  if (!bytes) return std::unexpected(bytes.error());
  auto second = stat_of(file->get());
  if (!second || !single_link_regular(*second) || !metadata_identity_matches(*first, *second))
    return refuse(std::string(changed));

  auto again = detail::open_at(parent, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!again) return std::unexpected(again.error());
  auto third = stat_of(again->get());
  auto lexical_again = stat_at(parent, leaf);
  if (!third || !lexical_again || !S_ISREG(lexical_again->st_mode) || !single_link_regular(*third) ||
      !metadata_identity_matches(*second, *third) || !open_file_identity_matches(file->get(), again->get()))
    return refuse(std::string(changed));
  if (!walk.still_names(*names, file->get())) return refuse(std::string(changed));
  if (auto r = attest(chain); !r) return std::unexpected(r.error());

  if (!base::text::valid_utf8(*bytes)) return refuse("policy source is not valid UTF-8", IoErrorKind::InvalidData);
  return BoundUtf8File{std::move(real_source), std::move(*bytes), static_cast<std::uint64_t>(first->st_dev),
                       static_cast<std::uint64_t>(first->st_ino)};
}

}  // namespace

std::expected<BoundUtf8File, IoError> read_bound_utf8_file(const fs::path& root, const fs::path& source) {
  auto real_root = real_path(root);
  if (!real_root) return std::unexpected(real_root.error());
  auto real_source = real_path(source);
  if (!real_source) return std::unexpected(real_source.error());
  if (auto names = remainder_below(*real_root, *real_source); !names) return std::unexpected(names.error());
  auto chain = BoundDirectoryChain::open_absolute(*real_root, false);
  if (!chain) return std::unexpected(chain.error());
  return read_beneath(*real_root, *chain, std::move(*real_source),
                      [](const BoundDirectoryChain& bound) { return bound.attest(); },
                      FreshWalk{chain->current_handle(), std::nullopt});
}

std::expected<BoundUtf8Reader, IoError> BoundUtf8Reader::bind(const fs::path& root) {
  auto real_root = real_path(root);
  if (!real_root) return std::unexpected(real_root.error());
  auto chain = BoundDirectoryChain::open_absolute(*real_root, false);
  if (!chain) return std::unexpected(chain.error());
  if (auto r = chain->attest(); !r) return std::unexpected(r.error());
  return BoundUtf8Reader(std::move(*real_root), std::move(*chain));
}

std::expected<BoundUtf8File, IoError> BoundUtf8Reader::read(const fs::path& source) {
  auto real_source = real_path(source);
  if (!real_source) return std::unexpected(real_source.error());
  return read_beneath(root_, chain_, std::move(*real_source), attest_held, HeldWalk{chain_.current(), held_});
}

}  // namespace orvane::storage::policy_fs
