// Who holds a pid file's lock, and the claims this process holds: a file is held only
// while an open of it keeps its lock, whatever pid it names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "orvane/base/util/file_lock.hpp"
#include "pid/internal.hpp"

namespace orvane::storage::pid::detail {

namespace fs = std::filesystem;

std::optional<FileId> identity_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {

struct Held {
  fs::path path;
  FileId file;  // the device and inode tell the claim's file; its time changes as it is written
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

void add(const fs::path& path, int fd, Fd kept) {
  const auto file = identity_of(fd);
  if (!file) return;
  Held entry{path, *file, fd, std::move(kept)};
  Claims& all = claims();
  std::lock_guard guard(all.lock);
  // A kept claim of a file that was since replaced at this name is no claim any more.
  std::erase_if(all.held, [&](const Held& h) { return h.kept && h.path == path; });
  all.held.push_back(std::move(entry));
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
  const auto file = identity_of(fd);
  if (!file) return false;
  Claims& all = claims();
  std::lock_guard guard(all.lock);
  for (const Held& h : all.held)
    if (h.file.same_file(*file)) return true;
  return false;
}

Lock lock_of(int fd) {
  // Our own claim's lock refuses our look too, as any other open's would.
  if (holds_claim(fd)) return Lock::Ours;
  auto free = base::util::try_lock(fd, base::util::LockKind::shared);
  // A lock that cannot be asked about names no owner either.
  if (!free) return Lock::Free;
  if (!*free) return Lock::Theirs;
  base::util::unlock(fd);
  return Lock::Free;
}

std::expected<bool, IoError> remove_if_unclaimed(int fd, const fs::path& path) {
  auto locked = base::util::try_lock(fd, base::util::LockKind::exclusive);
  if (!locked || !*locked) return false;
  bool removed = false;
  // Held exclusively, the file is nobody's; a claim that opened it meanwhile finds it
  // gone from the name once it has the lock, and starts again on a new file.
  if (still_at(fd, path)) {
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
