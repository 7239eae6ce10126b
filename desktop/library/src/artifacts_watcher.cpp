// The meetings-folder watcher over one inotify instance: the tree's directories
// walked with readdir (no stat per entry where the file system gives the kind), new
// directories joined as their events arrive, and the loop that waits, settles a burst
// and follows the settings.
#include "orvane/desktop_library/artifacts_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_library::main {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Content changes only: access, open, close and attribute changes are never asked for.
constexpr std::uint32_t watch_mask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Entries read in one walk at most; far past a 50,000-note library.
constexpr std::size_t max_entries = 5'000'000;

bool markdown_name(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return base::text::equals_ignore_ascii_case(name.substr(dot + 1), "md");
}

std::string watch_failure(const fs::path& dir, const std::error_code& ec) {
  if (ec.value() == ENOSPC)
    return fmt::format("{}: the system's limit of inotify watches is reached (fs.inotify.max_user_watches)",
                       dir.string());
  return fmt::format("{}: {}", dir.string(), ec.message());
}

// Whether `path` is `dir` or lies below it, component by component.
bool within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p)
    if (p == path.end() || *p != *d) return false;
  return true;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

void to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool paths_touch_markdown(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const auto slash = path.rfind('/');
    if (markdown_name(slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1)))
      return true;
  }
  return false;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

// ---- The tree ---------------------------------------------------------------------------

std::expected<TreeWatch, std::error_code> TreeWatch::open() {
  auto instance = platform::inotify::Instance::open();
  if (!instance) return std::unexpected(instance.error());
  return TreeWatch(std::move(*instance));
}

std::expected<std::vector<std::string>, std::error_code> TreeWatch::watch_tree(const fs::path& root) {
  if (auto first = instance_.watch_directory(root.string(), watch_mask); !first) return std::unexpected(first.error());
  root_ = root;
  std::vector<std::string> errors;
  add_below(root, errors);
  return errors;
}

void TreeWatch::clear() {
  for (const auto& [watch, path] : paths_) (void)instance_.remove_watch(watch);
  paths_.clear();
}

bool TreeWatch::add_below(const fs::path& top, std::vector<std::string>& errors) {
  bool markdown = false;
  std::size_t entries = 0;
  std::vector<fs::path> pending{top};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    if (paths_.size() >= max_directories || entries >= max_entries) {
      errors.push_back(fmt::format("{}: stopped after {} directories and {} entries; the rest is not watched",
                                   dir.string(), paths_.size(), entries));
      break;
    }
    auto watch = instance_.watch_directory(dir.string(), watch_mask);
    if (!watch) {
      // Gone again, or not a directory any more: nothing to watch.
      if (watch.error().value() != ENOENT && watch.error().value() != ENOTDIR)
        errors.push_back(watch_failure(dir, watch.error()));
      continue;
    }
    paths_[*watch] = dir;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    std::unique_ptr<DIR, CloseDir> listing(::fdopendir(fd));
    if (!listing) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++entries;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR)
        pending.push_back(dir / name);
      else if (type == DT_REG && markdown_name(name))
        markdown = true;
    }
  }
  return markdown;
}

void TreeWatch::forget_below(const fs::path& dir) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (!within(it->second, dir)) {
      ++it;
      continue;
    }
    (void)instance_.remove_watch(it->first);
    it = paths_.erase(it);
  }
}

TreeChanges TreeWatch::read() {
  TreeChanges changes;
  auto events = instance_.read_pending();
  if (!events) {
    changes.errors.push_back(events.error().message());
    changes.read_failed = true;
    return changes;
  }
  bool overflow = false;
  for (const auto& event : *events) {
    if (event.watch == -1 || (event.mask & IN_Q_OVERFLOW)) {
      overflow = true;
      continue;
    }
    if (event.mask & IN_IGNORED) {
      paths_.erase(event.watch);
      continue;
    }
    changes.any = true;
    const auto at = paths_.find(event.watch);
    if (at == paths_.end()) continue;
    if (!(event.mask & IN_ISDIR)) {
      if (markdown_name(event.name)) changes.markdown = true;
      continue;
    }
    if (event.name.empty()) continue;  // the directory itself moved or went
    const fs::path dir = at->second / event.name;
    if (event.mask & IN_MOVED_FROM) forget_below(dir);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && add_below(dir, changes.errors)) changes.markdown = true;
  }
  if (overflow && root_) {
    // Events were lost, new directories among them: walk the whole tree again.
    changes.any = changes.markdown = true;
    clear();
    const fs::path root = *root_;
    if (auto again = watch_tree(root); !again)
      changes.errors.push_back(fmt::format("{}: {}", root.string(), again.error().message()));
    else
      changes.errors.insert(changes.errors.end(), again->begin(), again->end());
  }
  return changes;
}

std::expected<std::vector<std::string>, std::error_code> ensure_dir_and_watch(TreeWatch& watch, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  return watch.watch_tree(folder);
}

// ---- The setting --------------------------------------------------------------------------

OutputDirSetting::OutputDirSetting(fs::path settings, Reader read)
    : settings_(std::move(settings)), read_(std::move(read)) {}

OutputDirSetting::Stamp OutputDirSetting::stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; };
  return {true,
          ns(info.st_mtim),
          ns(info.st_ctim),
          static_cast<long long>(info.st_size),
          static_cast<unsigned long long>(info.st_ino),
          static_cast<unsigned long long>(info.st_dev)};
}

fs::path OutputDirSetting::current() {
  const Stamp now = stamp_of(settings_);
  if (!stamp_ || *stamp_ != now) {
    value_ = read_(settings_);
    ++parses_;
    stamp_ = now;
  }
  return value_;
}

// ---- The thread ---------------------------------------------------------------------------

namespace {

enum class Wait { ready, timeout, stopped };

// Waits for events in short slices, so a stop request is seen soon.
Wait wait_for_events(const TreeWatch& watch, std::chrono::milliseconds limit, const std::stop_token& stop) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (stop.stop_requested()) return Wait::stopped;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::timeout;
    pollfd fd{watch.fd(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready > 0) return Wait::ready;
    if (ready < 0 && errno != EINTR) return Wait::timeout;
  }
}

// A file that cannot be parsed gives the defaults' folder, as the lenient load does.
OutputDirSetting::Reader lenient_output_dir(std::shared_ptr<const desktop_state::Settings> settings) {
  return [settings = std::move(settings)](const fs::path&) { return settings->load().output_dir; };
}

class Watcher {
 public:
  Watcher(fs::path folder, const ArtifactsWatcherServices& s, std::stop_token stop)
      : folder_(std::move(folder)),
        s_(s),
        stop_(std::move(stop)),
        log_(s.log ? s.log : to_stderr),
        setting_(s.settings->path(), s.read_output_dir ? s.read_output_dir : lenient_output_dir(s.settings)) {}

  void run() {
    if (auto first = take(folder_); !first) {
      log_(fmt::format("[meetings-watcher] failed to watch {}: {}\n", folder_.string(), first.error().message()));
      return;
    }
    while (!stop_.stop_requested()) pass();
  }

 private:
  void pass() {
    follow_setting();
    const Wait waited = wait_for_events(*watch_, s_.pass_wait, stop_);
    if (waited != Wait::ready) return;
    const TreeChanges changes = watch_->read();
    report(changes.errors.begin(), changes.errors.end());
    if (!changes.markdown) return;
    settle();
    emit();
  }

  // A new folder is watched before the old one is let go, so a folder that cannot be
  // made leaves the old one watched until the next pass tries again.
  void follow_setting() {
    const fs::path wanted = setting_.current();
    if (same_folder(wanted, folder_)) return;
    if (auto bound = take(wanted); !bound) {
      log_(fmt::format("[meetings-watcher] failed to rebind {}: {}\n", wanted.string(), bound.error().message()));
      return;
    }
    emit();
  }

  // A fresh watch of `folder` (made when missing) in place of the current one; the
  // current one stays when it fails.
  std::expected<void, std::error_code> take(const fs::path& folder) {
    auto fresh = TreeWatch::open();
    if (!fresh) return std::unexpected(fresh.error());
    auto watch = std::make_unique<TreeWatch>(std::move(*fresh));
    const auto bound = ensure_dir_and_watch(*watch, folder);
    if (!bound) return std::unexpected(bound.error());
    watch_ = std::move(watch);
    folder_ = folder;
    report(bound->begin(), bound->end());
    return {};
  }

  // Until nothing has arrived for the quiet period; whatever arrives meanwhile only
  // pushes the end back (new directories are still joined, and one that cannot be
  // watched is still reported). Events that cannot be read end it.
  void settle() {
    auto deadline = Clock::now() + s_.quiet;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      if (wait_for_events(*watch_, left, stop_) != Wait::ready) return;
      const TreeChanges changes = watch_->read();
      if (changes.read_failed) return;
      report(changes.errors.begin(), changes.errors.end());
      if (changes.any) deadline = Clock::now() + s_.quiet;
    }
  }

  template <class It>
  void report(It first, It last) {
    for (; first != last; ++first) log_(fmt::format("[meetings-watcher] watch error: {}\n", *first));
  }

  void emit() {
    if (s_.emit_changed) s_.emit_changed();
  }

  fs::path folder_;
  const ArtifactsWatcherServices& s_;
  std::stop_token stop_;
  std::function<void(std::string_view)> log_;
  OutputDirSetting setting_;
  std::unique_ptr<TreeWatch> watch_;
};

}  // namespace

void artifacts_watcher(fs::path folder, const ArtifactsWatcherServices& services, std::stop_token stop) {
  Watcher(std::move(folder), services, std::move(stop)).run();
}

}  // namespace orvane::desktop_library::main
