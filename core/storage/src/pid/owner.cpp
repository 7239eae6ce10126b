// Whether a pid file still names its owner, and the claims this process holds: a pid
// names its owner only while that same process lives, never a process that was handed
// the pid later, nor this process at a new start.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "orvane/base/util/file_lock.hpp"
#include "pid/internal.hpp"

namespace orvane::storage::pid::detail {

namespace fs = std::filesystem;

namespace {

// An owner writes its pid after it started; what the clocks may disagree by (a
// timestamp taken from the coarse clock, a start counted in clock ticks) is far below this.
constexpr std::int64_t start_slack_ns = 1'000'000'000;

struct Held {
  fs::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;  // the claim's descriptor
  Fd kept;      // owned here for a momentary or recording claim; a guard owns its own
};

struct Claims {
  std::mutex lock;
  std::vector<Held> held;
};

Claims& claims() {
  static Claims all;
  return all;
}

bool identity(int fd, dev_t& dev, ino_t& ino) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

void add(const fs::path& path, int fd, Fd kept) {
  Held entry{path, 0, 0, fd, std::move(kept)};
  if (!identity(fd, entry.dev, entry.ino)) return;
  Claims& all = claims();
  std::lock_guard guard(all.lock);
  // A kept claim of a file that was since replaced at this name is no claim any more.
  std::erase_if(all.held, [&](const Held& h) { return h.kept && h.path == path; });
  all.held.push_back(std::move(entry));
}

// Whether another open of the file holds its lock: its owner, or a claim at work.
bool locked_elsewhere(int fd) {
  auto locked = base::util::try_lock(fd, base::util::LockKind::shared);
  if (!locked) return false;
  if (*locked) base::util::unlock(fd);
  return !*locked;
}

}  // namespace

void keep_claim(const fs::path& path, Fd fd) {
  const int raw = fd.get();
  add(path, raw, std::move(fd));
}

void note_claim(const fs::path& path, int fd) { add(path, fd, Fd()); }

void forget_claim(int fd) {
  Claims& all = claims();
  std::lock_guard guard(all.lock);
  std::erase_if(all.held, [&](const Held& h) { return h.fd == fd && !h.kept; });
}

std::optional<Fd> let_go(const fs::path& path) {
  Claims& all = claims();
  std::lock_guard guard(all.lock);
  for (auto it = all.held.begin(); it != all.held.end(); ++it)
    if (it->kept && it->path == path) {
      Fd kept = std::move(it->kept);
      all.held.erase(it);
      return kept;
    }
  return std::nullopt;
}

bool holds_claim(int fd) {
  dev_t dev = 0;
  ino_t ino = 0;
  if (!identity(fd, dev, ino)) return false;
  Claims& all = claims();
  std::lock_guard guard(all.lock);
  for (const Held& h : all.held)
    if (h.dev == dev && h.ino == ino) return true;
  return false;
}

bool names_owner(int fd, std::uint32_t pid, Owner who, bool locked_here) {
  // What a killed run of this program left names us again when the pid comes back (a
  // restart in a pid namespace is handed the same one): only a claim we hold is ours.
  if (pid == own_pid()) return holds_claim(fd);
  const auto process = live_process(pid);
  if (!process || (who == Owner::Pellum && !process->pellum())) return false;
  struct stat st{};
  if (!process->started || ::fstat(fd, &st) != 0) return true;
  if (*process->started <= nanoseconds(st.st_mtim) + start_slack_ns) return true;
  // Started after the file was last written: the pid was handed on, unless the file's
  // owner still holds its lock (the clock was set forward since it wrote it).
  return !locked_here && locked_elsewhere(fd);
}

std::expected<bool, IoError> remove_if_unclaimed(int fd, const fs::path& path, std::string_view seen) {
  auto locked = base::util::try_lock(fd, base::util::LockKind::exclusive);
  if (!locked || !*locked) return false;
  auto now = read_text_fd(fd, pid_file_budget);
  bool removed = false;
  if (now && *now == seen && still_at(fd, path)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      const IoError error = IoError::last_os_error();
      base::util::unlock(fd);
      return std::unexpected(error);
    }
    removed = true;
  }
  base::util::unlock(fd);
  return removed;
}

}  // namespace orvane::storage::pid::detail
