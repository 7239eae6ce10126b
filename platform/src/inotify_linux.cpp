#include "orvane/platform/inotify.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform::inotify {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<Instance, std::error_code> Instance::open() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return Instance(fd);
}

Instance& Instance::operator=(Instance&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Instance::~Instance() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<int, std::error_code> Instance::watch_directory(const std::string& path, std::uint32_t mask) const {
  const int watch = ::inotify_add_watch(fd_, path.c_str(), mask | IN_DONT_FOLLOW | IN_ONLYDIR);
  if (watch < 0) return std::unexpected(last_error());
  return watch;
}

std::expected<void, std::error_code> Instance::remove_watch(int watch) const {
  if (::inotify_rm_watch(fd_, watch) < 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::vector<Event>, std::error_code> Instance::read_pending() const {
  std::vector<Event> events;
  // Large enough for the longest name, aligned as the kernel writes the records.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return events;
      return std::unexpected(last_error());
    }
    if (n == 0) return events;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      const char* name = buffer + at + sizeof header;
      events.push_back(Event{header.wd, header.mask, std::string(name, ::strnlen(name, header.len))});
      at += static_cast<ssize_t>(sizeof header + header.len);
    }
  }
}

}  // namespace orvane::platform::inotify
