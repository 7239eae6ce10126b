// The microphone checker's client and the snapshot cache over it.
#include "orvane/desktop/call_attribution.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/capture_sections.hpp"

extern char** environ;

namespace orvane::desktop::call_detect {

namespace fs = std::filesystem;

// Lines the reader thread hands over; closed at the end of the checker's output.
struct MicprobeClient::Lines {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> queue;
  bool closed = false;

  void push(std::string line) {
    {
      const std::lock_guard lock(mutex);
      queue.push_back(std::move(line));
    }
    arrived.notify_one();
  }
  void close() {
    {
      const std::lock_guard lock(mutex);
      closed = true;
    }
    arrived.notify_one();
  }
  std::optional<std::string> next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, limit, [&] { return !queue.empty() || closed; }) || queue.empty()) return std::nullopt;
    std::string line = std::move(queue.front());
    queue.pop_front();
    return line;
  }
};

namespace {

// An answer is one short line; anything longer is not the checker speaking.
constexpr std::size_t line_limit = 64 * 1024;

void read_lines(int fd, std::shared_ptr<MicprobeClient::Lines> lines);

// Writes the whole request; a checker that is gone gives EPIPE, never our SIGPIPE.
bool write_all(int fd, std::string_view bytes) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool ok = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && errno == EPIPE) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace

std::optional<fs::path> find_micprobe() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates = {exe.parent_path() / "pellum-micprobe"};
#ifdef PELLUM_MICPROBE_BUILD_PATH
  // A program run from the build tree finds the checker where the build put it.
  candidates.emplace_back(PELLUM_MICPROBE_BUILD_PATH);
#endif
  for (const auto& candidate : candidates)
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  return std::nullopt;
}

MicprobeClient::MicprobeClient(std::optional<fs::path> program, std::chrono::milliseconds answer_limit)
    : program_(std::move(program)), answer_limit_(answer_limit) {}

MicprobeClient::~MicprobeClient() { shut_down(); }

std::optional<pid_t> MicprobeClient::pid() const {
  if (pid_ <= 0) return std::nullopt;
  return pid_;
}

bool MicprobeClient::start() {
  if (!program_) return false;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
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
  std::string path = program_->string();
  std::string flag = "--serve-call-input";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  pid_ = child;
  input_ = in[1];
  lines_ = std::make_shared<Lines>();
  std::thread(read_lines, out[0], lines_).detach();
  return true;
}

void MicprobeClient::shut_down() {
  if (pid_ > 0) {
    // Not yet reaped, so the pid is still ours to signal.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (input_ >= 0) ::close(input_);
  pid_ = -1;
  input_ = -1;
  lines_.reset();
}

std::optional<AudioInputSnapshot> MicprobeClient::query(bool full) {
  if (pid_ <= 0 && !start()) return std::nullopt;
  std::optional<AudioInputSnapshot> answer;
  if (write_all(input_, full ? "full\n" : "device\n")) {
    if (const auto line = lines_->next(answer_limit_))
      answer = full ? read_call_input_snapshot(*line) : read_device_reply(*line);
  }
  if (!answer) shut_down();
  return answer;
}

namespace {

void read_lines(int fd, std::shared_ptr<MicprobeClient::Lines> lines) {
  std::string pending;
  char buffer[8192];
  for (;;) {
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

std::optional<AudioInputSnapshot> read_device_reply(std::string_view line) {
  const std::string_view word = base::text::trim(line);
  if (word == "1") return AudioInputSnapshot{true, true, std::nullopt, std::nullopt};
  if (word == "0") return AudioInputSnapshot{false, false, std::set<std::uint32_t>{}, std::nullopt};
  if (word == "unknown") return AudioInputSnapshot{false, std::nullopt, std::nullopt, std::nullopt};
  return std::nullopt;
}

std::vector<ProcessEntry> candidate_processes(const config::CallDetectionConfig& settings,
                                              const CallProcessTable& table, std::uint32_t self_pid) {
  std::set<std::uint32_t> pids;
  if (settings.offer_for_any_app) {
    for (const auto& entry : table.entries)
      if (entry.app_label && app_allowed(settings, *entry.app_label)) pids.insert(entry.pid);
  }
  for (const auto& app : native_call_apps(settings.apps)) pids.merge(call_app_process_ids(app, table));
  const auto own = own_process_tree(table, self_pid);
  std::vector<ProcessEntry> out;
  for (const auto& entry : table.entries)
    if (pids.contains(entry.pid) && !own.contains(entry.pid)) out.push_back(entry);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

AudioInputSnapshot idle_snapshot() { return {false, false, std::set<std::uint32_t>{}, std::nullopt}; }

DeviceState device_state(const AudioInputSnapshot& s) {
  if (!s.device_active) return DeviceState::Undetermined;
  return *s.device_active ? DeviceState::Active : DeviceState::Idle;
}

std::optional<bool> device_flag(DeviceState state) {
  if (state == DeviceState::Undetermined) return std::nullopt;
  return state == DeviceState::Active;
}

AudioInputSnapshot from_cache(const SnapshotCache& cache) {
  return {cache.mic_live, device_flag(cache.device), cache.input_pids, cache.output_pids};
}

}  // namespace

AudioInputSnapshot call_input_snapshot(const config::CallDetectionConfig& settings, const CallProcessTable& table,
                                       std::optional<SnapshotCache>& cache, Instant now, MicprobeClient& client,
                                       std::uint32_t self_pid) {
  auto candidates = candidate_processes(settings, table, self_pid);
  if (candidates.empty()) {
    cache.reset();
    return idle_snapshot();
  }
  const bool full = !cache || cache->candidates != candidates || now < cache->full_at ||
                    std::chrono::duration_cast<std::chrono::seconds>(now - cache->full_at).count() > 4;
  if (full) {
    const auto reply = client.query(true);
    SnapshotCache next;
    next.full_at = now;
    if (!reply) {
      next.candidates = std::move(candidates);
      cache = std::move(next);
      return {false, std::nullopt, std::nullopt, std::nullopt};
    }
    next.input_pids = reply->active_input_pids;
    next.output_pids = reply->active_output_pids;
    next.device = device_state(*reply);
    next.mic_live = reply->mic_live;
    // An idle device keeps no candidate list, so the next pass asks in full again.
    if (next.device != DeviceState::Idle) next.candidates = std::move(candidates);
    cache = std::move(next);
    return *reply;
  }
  const auto reply = client.query(false);
  if (reply && device_state(*reply) == DeviceState::Idle) {
    cache.reset();
    return idle_snapshot();
  }
  return from_cache(*cache);
}

}  // namespace orvane::desktop::call_detect
