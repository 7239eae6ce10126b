// Change notifications of the watched folders through inotify: one non-recursive watch
// per folder, read by one thread that offers each created, written or moved-in path to
// a bounded queue without ever blocking. A full queue or a lost event costs nothing but
// time: the reconciliation sweep finds the file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/errors.hpp"

namespace orvane::jobs_worker::watch {

class FolderEvents {
 public:
  // Watches every folder; the watcher's error for the first that cannot be registered.
  static std::expected<std::unique_ptr<FolderEvents>, WatchError> start(
      const std::vector<std::filesystem::path>& folders, std::size_t capacity);
  ~FolderEvents();
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // The next path within `wait`, or none.
  std::optional<std::filesystem::path> next(std::chrono::milliseconds wait);
  std::optional<std::filesystem::path> try_next();

  // Offers a path as the reader thread does (tests fill the queue with it).
  void offer(std::filesystem::path path);

 private:
  FolderEvents(int inotify, int wake_read, int wake_write, std::size_t capacity);
  void read_loop();

  int inotify_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::size_t capacity_;
  std::map<int, std::filesystem::path> folders_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::filesystem::path> queue_;
  std::thread reader_;
};

}  // namespace orvane::jobs_worker::watch
