// Spawning a line-speaking helper and reading its output.
#include "line_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace orvane::desktop {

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
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, words.front().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  auto lines = std::make_shared<LineQueue>();
  std::thread(read_lines, out[0], lines, line_limit).detach();
  return LineChild{child, in[1], std::move(lines)};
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

}  // namespace orvane::desktop
