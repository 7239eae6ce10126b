// Spawning a line-speaking helper and reading its output.
#include "orvane/desktop_state/line_child.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "orvane/storage/process.hpp"

namespace orvane::desktop_state {

void LineQueue::push(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(line));
  }
  arrived_.notify_one();
}

void LineQueue::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_one();
}

LineQueue::Next LineQueue::next(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_; })) return TimedOut{};
  if (queue_.empty()) return Closed{};
  std::string line = std::move(queue_.front());
  queue_.pop_front();
  return line;
}

void LineQueue::abandon() {
  const std::lock_guard lock(mutex_);
  abandoned_ = true;
  queue_.clear();
}

bool LineQueue::abandoned() {
  const std::lock_guard lock(mutex_);
  return abandoned_;
}

namespace {

void read_lines(int fd, std::shared_ptr<LineQueue> lines, std::size_t line_limit) {
  std::string pending;
  char buffer[8192];
  while (!lines->abandoned()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      lines->push(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    if (pending.size() > line_limit) break;
  }
  ::close(fd);
  lines->close();
}

}  // namespace

std::optional<LineChild> spawn_line_child(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, std::size_t line_limit) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = storage::process::spawn_kept(argv, storage::process::own_environment(), {}, {.in = true, .out = true});
  if (!child) return std::nullopt;
  auto lines = std::make_shared<LineQueue>();
  std::thread(read_lines, child->out.release(), lines, line_limit).detach();
  return LineChild{child->pid, child->in.release(), std::move(lines)};
}

std::optional<int> kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped != pid) return std::nullopt;
  return status;
}

}  // namespace orvane::desktop_state
