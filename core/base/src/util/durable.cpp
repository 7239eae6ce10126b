// The durable writer, and the sweep of the staging files of writers that died before
// their rename (a kill mid-write would otherwise leave a full private copy beside the
// file, never removed).
#include "orvane/base/util/durable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "orvane/base/util/files.hpp"
#include "orvane/base/util/never_destroyed.hpp"
#include "temp_file.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::base::util {

namespace fs = std::filesystem;

namespace {

// A staging file is named ".tmp", six letters or digits, "." and the name of the file it
// will replace, so a sweep for one file touches no other writer's staging file. A name
// too long to carry keeps the bare form, which no sweep removes.
constexpr std::size_t carried_name_limit = 200;
constexpr std::size_t nonce_size = 6;
// One look per folder and file per process; a folder far larger than any we write into
// is looked through only this far.
constexpr std::size_t sweep_entry_budget = 100'000;
constexpr std::chrono::seconds sweep_time_budget{1};

std::string staging_suffix(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() || name.size() > carried_name_limit ? std::string() : "." + name;
}

bool staging_name(std::string_view name, std::string_view suffix) {
  if (name.size() != 4 + nonce_size + suffix.size() || !name.starts_with(".tmp") || !name.ends_with(suffix))
    return false;
  const std::string_view nonce = name.substr(4, nonce_size);
  return std::all_of(nonce.begin(), nonce.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

int lock_exclusive(int fd, int flags) {
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX | flags)) != 0 && errno == EINTR) {
  }
  return rc;
}

// A writer holds its staging file locked from creation to rename: a file whose lock is
// free has no live writer. Only a plain file of this user with one link is removed, and
// only while its name still holds the very file that was locked.
void remove_if_abandoned(int dir, const char* name) {
  UniqueFd f{::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.get() < 0 || lock_exclusive(f.get(), LOCK_NB) != 0) return;
  struct stat held {}, named {};
  if (::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::getuid() || held.st_nlink != 1)
    return;
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return;
  ::unlinkat(dir, name, 0);
}

bool first_look(const std::string& key) {
  // Never destroyed: a thread may still write while the program exits (a webhook
  // delivery records its attempts while the program's end waits for it).
  struct Looked {
    std::mutex mutex;
    std::set<std::string> keys;
  };
  static NeverDestroyed<Looked> looked;
  const std::lock_guard lock(looked->mutex);
  return looked->keys.insert(key).second;
}

void sweep_abandoned(const fs::path& dir, const std::string& suffix) {
  if (suffix.empty() || !first_look(dir.string() + '\0' + suffix)) return;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + sweep_time_budget;
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (++seen > sweep_entry_budget || std::chrono::steady_clock::now() > deadline) break;
    if (staging_name(entry->d_name, suffix)) remove_if_abandoned(fd, entry->d_name);
  }
  ::closedir(listing);
}

// A staging file locked by this writer. A sweep may take the lock between the creation
// and ours and remove the file: then a fresh one is made.
std::expected<CreatedTemp, IoError> create_locked(const fs::path& dir, const std::string& suffix) {
  for (;;) {
    auto created = create_temp_file(dir, O_WRONLY, platform::fill_random, suffix);
    if (!created) return created;
    struct stat st {};
    if (lock_exclusive(created->fd, 0) != 0 || ::fstat(created->fd, &st) != 0) {
      const IoError failed = IoError::last_os_error();
      ::close(created->fd);
      ::unlink(created->path.c_str());
      return std::unexpected(failed);
    }
    if (st.st_nlink > 0) return created;
    ::close(created->fd);  // swept before it was locked: its name is free again
  }
}

// Removes the temporary file unless it was renamed into place.
struct TempGuard {
  std::string path;
  ~TempGuard() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view text,
                                          const std::function<std::expected<void, IoError>()>& before_rename,
                                          mode_t mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string suffix = staging_suffix(path);
  sweep_abandoned(dir, suffix);
  auto created = create_locked(dir, suffix);
  if (!created) return std::unexpected(created.error());
  const int fd = created->fd;
  const std::string temp = created->path.string();
  TempGuard guard{temp};
  // The lock lives as long as any descriptor of the file: this one keeps it past the
  // checked close, until the rename has happened.
  const UniqueFd lock_holder{::dup(fd)};
  if (lock_holder.get() < 0) {
    const IoError failed = IoError::last_os_error();
    ::close(fd);
    return std::unexpected(failed);
  }
  auto written = write_all(fd, text);
  if (written && mode != 0600 && ::fchmod(fd, mode) != 0) written = std::unexpected(IoError::last_os_error());
  if (written && ::fsync(fd) != 0) written = std::unexpected(IoError::last_os_error());
  if (::close(fd) != 0 && written && errno != EINTR) written = std::unexpected(IoError::last_os_error());
  if (!written) return written;
  if (before_rename) {
    if (auto ok = before_rename(); !ok) return ok;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  guard.path.clear();
  // The rename is durable only once the directory entry is.
  return fsync_dir(dir);
}

}  // namespace orvane::base::util
