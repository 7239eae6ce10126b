// The linked walk: folders entered by name through no-follow opens, links resolved
// and opened again beneath the root through no link at all, so what the walk checked
// is what it enters; a set of (device, inode) pairs stops every cycle.
#include "orvane/note/linked_walk.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dir_stream.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

namespace {

using storage::policy_fs::Handle;
using Identity = std::pair<dev_t, ino_t>;

struct Frame {
  detail::DirStream entries;
  fs::path path;
  fs::path target;
};

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// The names of `path` below `root`, component by component; none when it is not
// strictly below it.
std::optional<fs::path> relative_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end() || *r != *p) return std::nullopt;
    ++p;
  }
  fs::path below;
  for (; p != path.end(); ++p) below /= *p;
  if (below.empty()) return std::nullopt;
  return below;
}

bool any_inactive(const fs::path& names) {
  for (const auto& name : names)
    if (is_inactive_corpus_dir_name(name.native())) return true;
  return false;
}

bool has_md_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// The folder at `below` (link-free names) under the root's handle, reached through no
// link and never above the root: a link swapped in after the check is refused.
Handle open_beneath(int root, const fs::path& below) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, root, below.c_str(), &how, sizeof how);
  return Handle(fd < 0 ? -1 : static_cast<int>(fd));
}

class Walk {
 public:
  Walk(const fs::path& root, const ActiveCorpusBudget& budget, const LinkedWalkVisitor& visit)
      : root_(root), budget_(budget), visit_(visit) {}

  std::expected<void, ActiveCorpusError> run() {
    auto real = real_path(root_);
    if (!real) return std::unexpected(ActiveCorpusError::OpenFailed);
    real_root_ = std::move(*real);
    root_fd_ = Handle(::open(real_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) return std::unexpected(ActiveCorpusError::OpenFailed);
    if (auto r = admit_folder(root_.native().size()); !r) return r;
    if (!enter(root_fd_.get(), root_, real_root_)) return std::unexpected(ActiveCorpusError::OpenFailed);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      auto entry = frame.entries.next_entry();
      // A listing that fails part-way is passed over, like an unreadable folder.
      if (!entry || !*entry) {
        stack_.pop_back();
        continue;
      }
      if (auto r = step(frame, **entry); !r) return r;
    }
    return {};
  }

 private:
  std::expected<void, ActiveCorpusError> admit_path(std::size_t bytes) const {
    if (budget_.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
    return budget_.admit_path_bytes(bytes);
  }
  std::expected<void, ActiveCorpusError> admit_folder(std::size_t path_bytes) const {
    if (auto r = admit_path(path_bytes); !r) return r;
    return budget_.admit(0, 1, 0);
  }

  // Pushes the folder open at `fd` unless it was entered before. False when it cannot
  // be listed or was seen.
  bool enter(int fd, fs::path path, fs::path target) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !visited_.emplace(st.st_dev, st.st_ino).second) return false;
    auto entries = detail::DirStream::open(fd);
    if (!entries) return false;
    stack_.push_back(Frame{std::move(*entries), std::move(path), std::move(target)});
    return true;
  }

  // Copies first: pushing a frame may move the one the names came from.
  std::expected<void, ActiveCorpusError> step(Frame& frame, const detail::DirStream::Entry& entry) {
    const fs::path path = frame.path / entry.name;
    const fs::path target = frame.target / entry.name;
    const int dir = frame.entries.fd();
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      auto st = storage::policy_fs::stat_at(dir, entry.name);
      if (!st) return {};
      type = S_ISDIR(st->st_mode) ? DT_DIR : S_ISREG(st->st_mode) ? DT_REG : S_ISLNK(st->st_mode) ? DT_LNK : DT_FIFO;
    }
    switch (type) {
      case DT_DIR: {
        if (is_inactive_corpus_dir_name(entry.name)) return {};
        Handle child(::openat(dir, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) return {};
        return folder(std::move(child), path, target);
      }
      case DT_REG: return file(path, target);
      case DT_LNK: return link(path, target, entry.name);
      default: return {};
    }
  }

  std::expected<void, ActiveCorpusError> folder(Handle fd, const fs::path& path, const fs::path& target) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || visited_.contains({st.st_dev, st.st_ino})) return {};
    if (auto r = admit_folder(path.native().size()); !r) return r;
    visit_(LinkedWalkEntry{path, target, true});
    enter(fd.get(), path, target);
    return {};
  }

  // A file counts as a note by the name it is walked under.
  std::expected<void, ActiveCorpusError> file(const fs::path& path, const fs::path& target) {
    if (auto r = admit_path(path.native().size()); !r) return r;
    if (has_md_extension(path.filename().native()))
      if (auto r = budget_.admit(1, 0, 0); !r) return r;
    visit_(LinkedWalkEntry{path, target, false});
    return {};
  }

  // Followed only to a place below the root whose names are all active; the link's
  // own name counts as a folder's name when it names a folder.
  std::expected<void, ActiveCorpusError> link(const fs::path& path, const fs::path& target, const std::string& name) {
    auto resolved = real_path(target);
    if (!resolved) return {};
    auto below = relative_below(real_root_, *resolved);
    if (!below || any_inactive(*below)) return {};
    struct stat st{};
    if (::stat(resolved->c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return file(path, *resolved);
    if (!S_ISDIR(st.st_mode) || is_inactive_corpus_dir_name(name)) return {};
    Handle child = open_beneath(root_fd_.get(), *below);
    if (!child) return {};
    return folder(std::move(child), path, *resolved);
  }

  const fs::path& root_;
  const ActiveCorpusBudget& budget_;
  const LinkedWalkVisitor& visit_;
  fs::path real_root_;
  Handle root_fd_;
  std::vector<Frame> stack_;
  std::set<Identity> visited_;
};

}  // namespace

std::expected<void, ActiveCorpusError> walk_linked_corpus(const fs::path& root, const ActiveCorpusBudget& budget,
                                                          const LinkedWalkVisitor& visit) {
  return Walk(root, budget, visit).run();
}

}  // namespace orvane::note::markdown
