// The compressed-audio decode worker, parent side: which executable to start as the
// worker. The worker is this installation's own `pellum` program started again, so
// that a broken or hostile file can only bring down a throw-away process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::pipeline {
class PrivateAudio;
}

namespace orvane::audio_decode_worker {

// Set in the worker's environment; the worker takes the argument after "--" as its input.
inline constexpr std::string_view worker_marker_variable = "ORVANE_AUDIO_DECODE_WORKER_V1";

// Why no worker executable could be chosen; text() is the sentence users see.
struct ResolveWorkerError {
  struct HostUnavailable {};  // the running program's own path did not read
  struct HostUnbound {};      // one of ours, yet neither it nor a sibling could be bound
  struct SiblingUnbound { std::string reason; };  // the open or check that failed
  struct NoSibling {};
  using Variant = std::variant<HostUnavailable, HostUnbound, SiblingUnbound, NoSibling>;

  template <detail::AlternativeOf<Variant> A>
  ResolveWorkerError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

// The worker executable, held open (O_PATH, close-on-exec) so that the file that was
// checked is the one launched (execveat on the descriptor), whatever later happens to
// its path. Closed when dropped.
class WorkerExecutable {
 public:
  WorkerExecutable(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~WorkerExecutable();
  WorkerExecutable(WorkerExecutable&& other) noexcept;
  WorkerExecutable& operator=(WorkerExecutable&& other) noexcept;
  WorkerExecutable(const WorkerExecutable&) = delete;
  WorkerExecutable& operator=(const WorkerExecutable&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// The running program itself when it is one of ours (pellum, orvane, pellum-app,
// orvane-app), else the `pellum` (or `orvane`) program beside it.
std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable();

// The same choice for a program installed at `running_executable`.
std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable_at(
    const std::filesystem::path& running_executable);

// Worker side, called first thing by our programs' main: nothing when this process
// is not a decode worker, else the exit status to end the process with at once.
std::optional<int> maybe_run_audio_decode_worker(int argc, const char* const* argv);

// Decodes `input` in a worker child whose raw PCM output fills `output`. Nothing on
// success, else the sentence that says why: the worker could not be chosen or
// started, failed, or rejected the input (exit 65) with its last stderr line.
std::optional<std::string> run_decode_worker(const std::filesystem::path& input, pipeline::PrivateAudio& output,
                                             std::uint64_t output_budget, std::chrono::seconds wall_clock);

}  // namespace orvane::audio_decode_worker
