// Bounded child processes: the one way the core runs a program whose output or
// duration matters (ffmpeg, the decode worker, outside tools). A run has a wall-clock
// budget, searches the program itself, validates every argument and environment entry
// before anything starts, puts the child into a process group of its own that is
// killed as a whole, reads stdout and stderr under byte budgets on threads of its own,
// and always leaves the child reaped or in the hands of a waiting thread.
//
// A copy of our own executable run as a worker is first frozen into a sealed,
// write-protected snapshot whose length and SHA-256 are checked again before and after
// every start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/process.hpp"

namespace orvane::storage::bounded_child {

// ---- Errors ----------------------------------------------------------------------

struct ChildSpawnFailure;

// Why a run failed: an I/O error with its kind, or, when the child never ran, a
// ChildSpawnFailure around the error that stopped it. Callers use the difference to
// try another route instead of reporting a failed child.
class ChildError {
 public:
  ChildError(IoError error) : error_(std::move(error)) {}
  explicit ChildError(ChildSpawnFailure failure);

  IoErrorKind kind() const;
  std::string text() const;
  // The payload when the child could not be started, else null.
  const ChildSpawnFailure* spawn_failure() const { return spawn_.get(); }
  // The innermost I/O error; its os_code() tells ENOENT from EACCES.
  const IoError& cause() const;

 private:
  IoError error_;
  std::shared_ptr<const ChildSpawnFailure> spawn_;
};

struct ChildSpawnFailure {
  ChildError source;
  std::optional<std::string> context;

  // The source's text, then "; " and the context when there is one.
  std::string text() const;
  // ChildSpawnFailure { source: "...", context: Some("...") }
  std::string debug_text() const;
};

// The same kind with `context` added. A spawn failure stays one, around the whole
// incoming error; a plain error reads "<text>; <context>".
ChildError with_context(const ChildError& error, std::string_view context);
bool is_child_spawn_failure(const ChildError& error);

// ---- Worker snapshots ------------------------------------------------------------

// A sealed in-memory copy of an executable (memfd, write-sealed, mode 0500), run through
// /proc/self/fd/N: the file bound is the file started, whatever later happens to its
// path, and a noexec /tmp does not matter. Copies share the one descriptor, which
// closes with the last of them.
class BoundWorkerExecutable {
 public:
  // "/proc/self/fd/N": valid in this process and, until exec, in its children.
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t length() const { return length_; }
  const storage::policy_fs::Sha256& digest() const { return digest_; }
  int fd() const { return handle_->get(); }
  // The program's own run path, `$ORIGIN` resolved where it was bound from: started as
  // /proc/self/fd/N, it would resolve there. The child's library path leads with it;
  // empty when the program has none.
  const std::string& library_path() const { return library_path_; }

  // Still a sealed regular file without write bits, of the bound length and digest.
  std::expected<void, IoError> verify() const;

 private:
  friend struct SnapshotAccess;
  BoundWorkerExecutable() = default;
  std::filesystem::path path_;
  std::uint64_t length_ = 0;
  storage::policy_fs::Sha256 digest_{};
  std::shared_ptr<const storage::policy_fs::Handle> handle_;
  std::string library_path_;
};

// Snapshots of executables larger than this are refused.
inline constexpr std::uint64_t worker_snapshot_budget = 512ull << 20;

// Freezes the executable at the absolute `path` (a final link is not followed).
std::expected<BoundWorkerExecutable, IoError> bind_worker_executable(const std::filesystem::path& path);
// The running program, by its canonical path.
std::expected<BoundWorkerExecutable, IoError> bind_current_worker_executable();

// ---- Commands and runs -------------------------------------------------------------

// Where streamed stdout goes (decoded private audio, for instance).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, IoError> write_all(std::string_view bytes) = 0;
  virtual std::expected<void, IoError> flush() = 0;
};

// What the child reads on stdin.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills the front of `buffer`; 0 at the end.
  virtual std::expected<std::size_t, IoError> read(std::span<char> buffer) = 0;
};

// A text held in memory, given to the child as its whole stdin.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::size_t, IoError> read(std::span<char> buffer) override;

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

struct StdoutPolicy {
  // Kept in memory and returned; one byte over max_bytes fails the run.
  struct Capture {
    std::uint64_t max_bytes = 0;
  };
  // Handed chunk by chunk to the sink; nothing is kept.
  struct Stream {
    std::unique_ptr<ByteSink> sink;
    std::uint64_t max_bytes = 0;
  };

  StdoutPolicy(Capture capture) : value(capture) {}
  StdoutPolicy(Stream stream) : value(std::move(stream)) {}
  std::variant<Capture, Stream> value;
};

struct ChildLimits {
  std::uint64_t stderr_tail_bytes = 0;     // how many trailing stderr bytes are kept
  std::chrono::nanoseconds wall_clock{0};  // must be positive
};

struct BoundedOutput {
  std::string stdout_bytes;  // empty for Stream and for a run that timed out
  std::string stderr_bytes;  // the last stderr_tail_bytes bytes
  int status = 0;            // raw wait status: 0 is success, 9 killed by SIGKILL
  bool timed_out = false;
  pid_t pid = -1;  // the child's, for callers that name it in their own messages

  std::optional<int> exit_code() const;
  std::optional<int> signal() const;
};

// The clean-up a run allows itself after its budget ran out or it failed.
inline constexpr std::chrono::seconds cleanup_deadline{5};

class BoundedCommand {
 public:
  // `program` is a path (it contains '/') or a name searched on the child's PATH;
  // it is also argv[0].
  explicit BoundedCommand(std::string program) : program_(std::move(program)) {}
  // A command that starts the snapshot, after checking it.
  static std::expected<BoundedCommand, IoError> for_bound_worker(const BoundWorkerExecutable& snapshot);

  BoundedCommand& arg(std::string argument);
  BoundedCommand& args(std::span<const std::string> arguments);
  // Inserts or replaces one variable of the child's environment.
  BoundedCommand& env(std::string name, std::string value);
  // The child sees only the variables set after this.
  BoundedCommand& env_clear();

  // Marks every descriptor from 3 up close-on-exec in the child. On by default: a
  // descriptor some library opened without close-on-exec (a lock, a socket) must not
  // live on in an outside program. Off only for a child that is meant to inherit one.
  bool close_inherited_descriptors = true;

  // The child's working directory (absolute); none keeps ours. A directory that cannot
  // be entered fails the start.
  std::optional<std::filesystem::path> working_directory;

  // For a program that leaves a process of its own behind on purpose (a clipboard
  // server): the child starts in a session of its own (setsid), its stdout and stderr
  // on the null device so what stays behind holds none of our pipes, and its group is
  // left alone when it exits. A time-out or an error still kills the group; the exit
  // status is read as for any run (stdout and stderr come back empty).
  bool own_session = false;

  // The provider keys the child is given on purpose; none by default, whatever its
  // environment holds (process::child_environment).
  storage::process::KeyHandover provider_keys;

  // Runs the command and consumes it, with the stdin source (none: the null device).
  // Blocks for at most the wall-clock budget plus the clean-up deadline. A timeout is
  // not an error: it comes back as timed_out. Errors before the child ran are spawn
  // failures (is_child_spawn_failure).
  std::expected<BoundedOutput, ChildError> run(std::unique_ptr<ByteSource> stdin_source, StdoutPolicy stdout_policy,
                                               const ChildLimits& limits, bool tolerate_stdin_broken_pipe) &&;

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::map<std::string, std::string>& environment() const { return environment_; }
  bool environment_cleared() const { return environment_cleared_; }
  const std::optional<BoundWorkerExecutable>& bound_worker() const { return bound_worker_; }

 private:
  std::string program_;
  std::vector<std::string> arguments_;
  std::map<std::string, std::string> environment_;
  bool environment_cleared_ = false;
  std::optional<BoundWorkerExecutable> bound_worker_;
};

}  // namespace orvane::storage::bounded_child
