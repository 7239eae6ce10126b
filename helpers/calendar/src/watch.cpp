// The watcher's loop: one poll over the input and the inotify instance, the pending
// "changed" kept as a deadline that each new change pushes back.
#include "watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "orvane/platform/inotify.hpp"
#include "query.hpp"

namespace orvane::calsnap {

namespace fs = std::filesystem;
namespace inotify = platform::inotify;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t content_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t parent_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

class FolderWatch {
 public:
  FolderWatch(inotify::Instance& instance, fs::path folder) : instance_(instance), folder_(std::move(folder)) {}

  // Watches the folder, its subfolders and its parent; what cannot be watched now
  // (the folder gone, the user's watch limit reached) is tried again after a change.
  void refresh() {
    std::error_code ec;
    if (parent_ < 0) {
      const auto parent = fs::canonical(folder_.parent_path(), ec);
      if (!ec) parent_ = instance_.watch_directory(parent.string(), parent_mask).value_or(-1);
    }
    const auto root = fs::canonical(folder_, ec);
    if (ec) return;
    add(root);
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind) && !it->path().filename().string().starts_with('.')) {
        const auto sub = fs::canonical(it->path(), kind);
        if (!kind) add(sub);
      }
    }
  }

  // Whether the events say something about the calendars; the folder's siblings in
  // its parent say nothing.
  bool changed_by(const std::vector<inotify::Event>& events) {
    bool changed = false;
    for (const auto& event : events) {
      if (event.watch == -1) {
        changed = true;  // the queue overflowed: anything may have happened
        continue;
      }
      if (event.mask & IN_IGNORED) {
        std::erase_if(watched_, [&](const auto& entry) { return entry.second == event.watch; });
        if (event.watch == parent_) parent_ = -1;
        continue;
      }
      if (event.watch == parent_ && event.name != folder_.filename().string()) continue;
      changed = true;
    }
    return changed;
  }

  bool watching_anything() const { return parent_ >= 0 || !watched_.empty(); }

 private:
  void add(const fs::path& path) {
    if (watched_.contains(path.string())) return;
    if (auto watch = instance_.watch_directory(path.string(), content_mask)) watched_[path.string()] = *watch;
  }

  inotify::Instance& instance_;
  fs::path folder_;
  int parent_ = -1;
  std::map<std::string, int> watched_;
};

void say(std::FILE* out, const char* line) {
  std::fputs(line, out);
  std::fflush(out);
}

}  // namespace

int run_watch(const CalendarStore& store, const fs::path& folder, int input, std::FILE* out, std::FILE* err) {
  if (store.authorization_status() != access_full) {
    std::fputs(std::string(access_refused_message).c_str(), err);
    return 2;
  }
  auto instance = inotify::Instance::open();
  if (!instance) {
    std::fputs(("calsnap: cannot watch the calendars: " + instance.error().message() + "\n").c_str(), err);
    return 1;
  }
  FolderWatch watch(*instance, folder);
  watch.refresh();
  if (!watch.watching_anything()) {
    std::fputs("calsnap: cannot watch the calendars folder\n", err);
    return 1;
  }
  say(out, "watching\n");

  bool pending = false;
  Clock::time_point due{};
  for (;;) {
    int timeout = -1;
    if (pending) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd fds[2] = {{input, POLLIN, 0}, {instance->fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return 1;
    if (ready > 0 && fds[0].revents) {
      char buffer[4096];
      const ssize_t n = ::read(input, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;  // the caller is gone
    }
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      const auto events = instance->read_pending();
      if (events && watch.changed_by(*events)) {
        watch.refresh();  // a new vdir folder, or the folder itself made again
        pending = true;
        due = Clock::now() + change_quiet_time;
      }
    }
    if (pending && Clock::now() >= due) {
      pending = false;
      say(out, "changed\n");
    }
  }
}

}  // namespace orvane::calsnap
