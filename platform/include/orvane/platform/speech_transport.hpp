// The channel between the speech worker's client and the worker program, and the
// code-signing checks that guard the signed worker services (the speech worker, the
// graph worker). Linux has no platform service and no code signing: the client starts
// the worker per request on one end of a socket pair (argument vector, cleared
// environment), messages are a 32-bit little-endian length and that many bytes, and
// both sides check the peer's credentials (same user; the worker's peer is its parent)
// where macOS checks signatures. The checks answer "not trusted" and "not sealed".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/platform/errors.hpp"

// The code-signing checks, C-callable because every worker program links them.
extern "C" {
// 1 trusted distribution, 0 signed by someone else (always, here), -1 unknown.
std::int32_t orvane_current_process_is_trusted_distribution();
// 0 sealed; 22 when cdhash_len is not 20; 13 otherwise (always, here).
std::int32_t orvane_validate_apple_speech_authority_bundle(const char* bundle_path, const char* executable_path,
                                                           const std::uint8_t* cdhash, std::size_t cdhash_len);
std::int32_t orvane_validate_graph_authority_bundle(const char* bundle_path, const char* executable_path,
                                                    const std::uint8_t* cdhash, std::size_t cdhash_len);
}

namespace orvane::platform::speech_transport {

// The worker finds its end of the pair here.
inline constexpr int worker_connection_fd = 3;
// The largest message either side accepts: a 61,440-byte piece and its keys.
inline constexpr std::size_t max_message_bytes = 64 * 1024;

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The kernel's record of who holds the other end of a Unix socket (SO_PEERCRED), or
// the errno of the query.
std::expected<PeerCredentials, int> peer_credentials(int fd);

// The other end belongs to this process's user and, when `pid` is given, to that
// process.
bool peer_is_trusted(int fd, std::optional<pid_t> pid);

// One whole message: the length, then the bytes. An errno on failure.
std::expected<void, int> send_message(int fd, std::string_view payload);

enum class ReceiveFailure {
  closed,     // the peer closed its end before a whole message
  oversized,  // the length exceeds the caller's limit; the stream is no longer in step
  failed,     // the read itself failed
};

// One whole message of at most `limit` bytes.
std::expected<std::string, ReceiveFailure> receive_message(int fd, std::size_t limit = max_message_bytes);

// One started worker: this side of the pair and the child's pid. Dropping it closes
// the socket, kills a worker still running and reaps it.
class WorkerChannel {
 public:
  WorkerChannel(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ~WorkerChannel();
  WorkerChannel(WorkerChannel&& other) noexcept;
  WorkerChannel& operator=(WorkerChannel&&) = delete;
  WorkerChannel(const WorkerChannel&) = delete;

  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }
  // Blocks until the worker has exited, without reaping it; false when there is no
  // worker to wait for.
  bool wait_exited() const;
  // Reaps the worker once it has exited: its exit status, 128 + the signal that ended
  // it, or none when it is still running or was reaped already.
  std::optional<int> reap();
  // Ends the worker (SIGKILL) unless it was reaped already.
  void kill();

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Starts worker programs.
class WorkerTransport {
 public:
  virtual ~WorkerTransport() = default;
  // Runs `program` (absolute) with `args` after the program name, its end of a new
  // socket pair as `worker_connection_fd`, standard streams on /dev/null, an empty
  // environment, an empty signal mask and default signal actions. The channel is
  // returned only when its peer is the started child of this user.
  virtual std::expected<WorkerChannel, PlatformError> start(const std::filesystem::path& program,
                                                          std::span<const std::string> args = {}) = 0;
};

// Starts `argv` (argv[0] is the program's absolute path) with an empty environment,
// its standard streams on /dev/null and `fd` at its descriptor `as`, an empty signal
// mask, default signal actions and nothing else of ours; our `fd` is closed, started or
// not. Its pid, which the channel reaps, or the errno of why it did not start.
// Processes are started a layer above this one, so whoever builds the transport hands
// one in (storage::process::start_worker).
using StartWorker = std::function<std::expected<pid_t, int>(const std::vector<std::string>& argv, int fd, int as)>;

// This platform's transport to the speech worker, starting each through `start`;
// without one, every start is an error.
std::unique_ptr<WorkerTransport> speech_worker_transport(StartWorker start);

// ---- The worker's side -------------------------------------------------------------

// The process ceilings, in the order they are installed.
enum class CeilingStep { measure, overflow, address_space, wall_clock, no_descendants };

// Address space = the current virtual size (/proc/self/statm) + 1 GiB, a one-shot
// ITIMER_REAL of `life` seconds with the default SIGALRM action, then at most one
// process of this user (set last: Linux counts every task of the user, root ignores it).
std::expected<void, CeilingStep> install_worker_ceilings(unsigned life_seconds = 180);

// Fills `out` from the kernel's secure random source (getrandom); false on failure.
bool secure_random(std::span<std::uint8_t> out);

}  // namespace orvane::platform::speech_transport
