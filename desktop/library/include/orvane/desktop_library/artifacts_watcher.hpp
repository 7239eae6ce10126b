// The meetings-folder watcher: one thread that tells the pages ("artifacts:changed")
// when Markdown files below the meetings folder changed, once a burst of changes has
// been quiet for 250 ms, and follows `output_dir` in the settings file while the
// program runs. On Linux the tree is watched through one inotify instance with one
// watch per directory: directories made (or moved in) later are added as they appear,
// a queue overflow re-walks the whole tree, and access and attribute changes are not
// asked for at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orvane/desktop_state/settings.hpp"
#include "orvane/platform/inotify.hpp"

namespace orvane::desktop_library::main {

// True when the last component of any path names a file whose extension is "md" in
// any case ("a.MD" counts; ".md", "a.mdx", "README" and ".." do not).
bool paths_touch_markdown(const std::vector<std::string>& paths);

// What one read of the watch found.
struct TreeChanges {
  // A change that counts: a Markdown file written, made, moved or removed, a new
  // directory holding Markdown files, or lost events (a queue overflow).
  bool markdown = false;
  // Whatever arrived (every event restarts the quiet period while settling).
  bool any = false;
  // Why a directory could not be watched or the events could not be read.
  std::vector<std::string> errors;
  // The events themselves could not be read.
  bool read_failed = false;
};

// A folder and every directory below it, one inotify watch each.
class TreeWatch {
 public:
  // Directories watched at most; past it a walk stops and says so.
  static constexpr std::size_t max_directories = 200'000;

  static std::expected<TreeWatch, std::error_code> open();

  // Watches `root` and each directory below it (links are not followed). Fails when
  // the root cannot be watched; a directory below it that cannot be is one of the
  // answer's lines.
  std::expected<std::vector<std::string>, std::error_code> watch_tree(const std::filesystem::path& root);
  // Drops every watch.
  void clear();
  // Reads what is pending, adding directories that appeared.
  TreeChanges read();

  int fd() const { return instance_.fd(); }
  std::size_t directories() const { return paths_.size(); }

 private:
  explicit TreeWatch(platform::inotify::Instance instance) : instance_(std::move(instance)) {}
  // Watches `dir` and below; true when a Markdown file was found on the way.
  bool add_below(const std::filesystem::path& dir, std::vector<std::string>& errors);
  void forget_below(const std::filesystem::path& dir);

  platform::inotify::Instance instance_;
  std::optional<std::filesystem::path> root_;
  std::map<int, std::filesystem::path> paths_;
};

// Creates `folder` with its missing parents, then watches it and everything below.
// The error is the system's; the answer lists directories below that could not
// be watched.
std::expected<std::vector<std::string>, std::error_code> ensure_dir_and_watch(TreeWatch& watch,
                                                                              const std::filesystem::path& folder);

// Whether two folder names are the same folder as written: component by component, so
// a trailing separator or a doubled one makes no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// `output_dir` from the settings file, parsed again only when the file changed (its
// modification time, size or identity); an absent file gives the defaults' folder.
class OutputDirSetting {
 public:
  using Reader = std::function<std::filesystem::path(const std::filesystem::path& settings)>;
  OutputDirSetting(std::filesystem::path settings, Reader read);
  std::filesystem::path current();
  // How many times the file was parsed.
  std::size_t parses() const { return parses_; }

 private:
  struct Stamp {
    bool present = false;
    long long mtime_ns = 0, ctime_ns = 0, size = 0;
    unsigned long long inode = 0, device = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const std::filesystem::path& path);

  std::filesystem::path settings_;
  Reader read_;
  std::optional<Stamp> stamp_;
  std::filesystem::path value_;
  std::size_t parses_ = 0;
};

struct ArtifactsWatcherServices {
  // Sends "artifacts:changed" with a null payload to every page.
  std::function<void()> emit_changed;
  // The program's settings: their file is followed and its `output_dir` read leniently
  // through them, unless `read_output_dir` reads it its own way. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  OutputDirSetting::Reader read_output_dir;
  // One diagnostic line, "\n" included (standard error by default).
  std::function<void(std::string_view line)> log;
  std::chrono::milliseconds pass_wait{2000};
  std::chrono::milliseconds quiet{250};
};

// The thread's body: returns when the first watch fails or `stop` is requested.
void artifacts_watcher(std::filesystem::path folder, const ArtifactsWatcherServices& services,
                       std::stop_token stop = {});

}  // namespace orvane::desktop_library::main
