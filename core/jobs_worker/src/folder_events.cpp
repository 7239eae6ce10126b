// inotify behind the watcher's bounded queue.
#include "folder_events.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <cstring>

#include "orvane/base/io_error.hpp"

namespace orvane::jobs_worker::watch {

namespace {

constexpr std::uint32_t watched_events = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;

void notification_failed(const std::string& error) {
  spdlog::warn("native watch notification failed; folder reconciliation remains active error={}", error);
}

}  // namespace

std::expected<std::unique_ptr<FolderEvents>, WatchError> FolderEvents::start(
    const std::vector<std::filesystem::path>& folders, std::size_t capacity) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(WatchError::NotifyError{IoError::last_os_error().text()});
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string error = IoError::last_os_error().text();
    ::close(fd);
    return std::unexpected(WatchError::NotifyError{error});
  }
  std::unique_ptr<FolderEvents> events(new FolderEvents(fd, wake[0], wake[1], capacity));
  for (const auto& folder : folders) {
    const int wd = ::inotify_add_watch(fd, folder.c_str(), watched_events | IN_ONLYDIR);
    if (wd < 0) return std::unexpected(WatchError::NotifyError{IoError::last_os_error().text() + ": " + folder.string()});
    events->folders_[wd] = folder;
  }
  events->reader_ = std::thread([raw = events.get()] { raw->read_loop(); });
  return events;
}

FolderEvents::FolderEvents(int inotify, int wake_read, int wake_write, std::size_t capacity)
    : inotify_(inotify), wake_read_(wake_read), wake_write_(wake_write), capacity_(capacity) {}

FolderEvents::~FolderEvents() {
  if (reader_.joinable()) {
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
    reader_.join();
  }
  for (int fd : {inotify_, wake_read_, wake_write_})
    if (fd >= 0) ::close(fd);
}

void FolderEvents::offer(std::filesystem::path path) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) return;  // dropped: the sweep will find it
    queue_.push_back(std::move(path));
  }
  ready_.notify_one();
}

std::optional<std::filesystem::path> FolderEvents::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, wait, [this] { return !queue_.empty(); })) return std::nullopt;
  auto path = std::move(queue_.front());
  queue_.pop_front();
  return path;
}

std::optional<std::filesystem::path> FolderEvents::try_next() { return next(std::chrono::milliseconds(0)); }

void FolderEvents::read_loop() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      notification_failed(IoError::last_os_error().text());
      return;
    }
    if (fds[1].revents) return;
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      notification_failed(IoError::last_os_error().text());
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        notification_failed("inotify queue overflow");
        continue;
      }
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end() || event->len == 0 || (event->mask & IN_ISDIR)) continue;
      offer(folder->second / event->name);
    }
  }
}

}  // namespace orvane::jobs_worker::watch
