// The one walk of the meeting corpus the capture, the revision traversals and the
// journal share: depth-first from the root (the root is the first entry), never through
// a link, each directory handed to the visitor before it is listed, entries in listing
// order. Every directory is opened without following links and must be the one whose
// status the visitor saw.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/storage/policy_fs.hpp"

namespace orvane::graph_projection::detail {

struct WalkEntry {
  std::filesystem::path path;
  struct stat status {};  // links not followed
};

enum class WalkStep { Enter, Skip };

struct WalkFailed {};

// One directory's names, read through a descriptor of its own.
class Listing {
 public:
  static std::expected<Listing, WalkFailed> open(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(WalkFailed{});
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      ::close(fd);
      return std::unexpected(WalkFailed{});
    }
    return Listing(stream);
  }
  // The next name but "." and "..", an empty one at the end.
  std::expected<std::string, WalkFailed> next() {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream_.get());
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(WalkFailed{});
        return std::string();
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::string(name);
    }
  }
  int fd() const { return ::dirfd(stream_.get()); }

 private:
  struct Close {
    void operator()(DIR* stream) const { ::closedir(stream); }
  };
  explicit Listing(DIR* stream) : stream_(stream) {}
  std::unique_ptr<DIR, Close> stream_;
};

// `visit(const WalkEntry&)` returns std::expected<WalkStep, E>; a directory is listed
// only when it answers Enter. `walk_failed` makes the error of a failing walk.
template <class E, class Visit, class Failed>
std::expected<void, E> walk_corpus(const std::filesystem::path& root, Visit&& visit, Failed&& walk_failed) {
  struct Frame {
    Listing entries;
    std::filesystem::path path;
  };
  auto enter = [&](int parent, const std::string& name, const struct stat& seen) -> std::expected<Listing, E> {
    auto listing = Listing::open(parent, name);
    struct stat listed {};
    if (!listing || ::fstat(listing->fd(), &listed) != 0 || !storage::policy_fs::same_identity(listed, seen))
      return std::unexpected(walk_failed());
    return std::move(*listing);
  };
  WalkEntry top{root};
  if (::lstat(root.c_str(), &top.status) != 0 || !S_ISDIR(top.status.st_mode)) return std::unexpected(walk_failed());
  auto step = visit(top);
  if (!step) return std::unexpected(step.error());
  if (*step == WalkStep::Skip) return {};
  auto first = enter(AT_FDCWD, root.native(), top.status);
  if (!first) return std::unexpected(first.error());
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(*first), root});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    auto name = frame.entries.next();
    if (!name) return std::unexpected(walk_failed());
    if (name->empty()) {
      stack.pop_back();
      continue;
    }
    WalkEntry entry{storage::policy_fs::join_name(frame.path, *name)};
    if (::fstatat(frame.entries.fd(), name->c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(walk_failed());
    auto next = visit(entry);
    if (!next) return std::unexpected(next.error());
    if (!S_ISDIR(entry.status.st_mode) || *next == WalkStep::Skip) continue;
    auto child = enter(frame.entries.fd(), *name, entry.status);
    if (!child) return std::unexpected(child.error());
    stack.push_back(Frame{std::move(*child), std::move(entry.path)});  // `frame` is not used past this point
  }
  return {};
}

}  // namespace orvane::graph_projection::detail
