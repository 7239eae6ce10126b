// Starting a child process, shared by bounded runs and the helper reaper: fork, then
// in the child only async-signal-safe steps (own process group, standard streams,
// descriptors marked close-on-exec, a clean signal state) and the exec of each
// candidate in turn. Why the exec failed comes back through a close-on-exec pipe, so
// a missing program (NotFound) and one that may not run (PermissionDenied) are
// errors of the spawn, not an exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/process.hpp"

namespace orvane::storage::process {

using policy_fs::Handle;

struct SpawnPlan {
  std::vector<std::string> candidates;  // executable paths, tried in order
  std::vector<std::string> argv;
  std::vector<std::string> envp;       // "NAME=value"
  bool mark_inherited_cloexec = true;  // descriptors from 3 up do not survive exec
  std::string working_directory;      // empty: the parent's
  bool own_session = false;            // setsid instead of a process group of its own
  KeyHandover keys;                    // the provider keys envp may give on
};

// Descriptors that become the child's 0, 1 and 2; each must be 3 or above.
struct ChildStdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child. ENOENT and ENOTDIR move on to the next candidate, EACCES is
// remembered and the search goes on, any other error stops it; with no candidate
// started the result is EACCES if one gave it, else ENOENT. A failed start leaves no
// process behind.
std::expected<pid_t, IoError> spawn(const SpawnPlan& plan, ChildStdio stdio);

// A pipe whose ends are close-on-exec and numbered 3 or above.
struct Pipe {
  Handle read_end;
  Handle write_end;
};
std::expected<Pipe, IoError> make_pipe();
// The null device, read-write, numbered 3 or above.
std::expected<Handle, IoError> open_null_device();

// A descriptor that becomes readable when the child exits; empty where the kernel has
// no pidfd_open (before 5.3).
Handle open_exit_watch(pid_t pid);
// Waits at most `wait` for the watched child to exit; without a watch, just sleeps.
void wait_for_exit(const Handle& watch, std::chrono::nanoseconds wait);

// Waits for the child and returns its raw status, repeating interrupted waits.
std::expected<int, IoError> reap(pid_t pid);
// Whether the child has exited, leaving it waitable: until it is reaped its pid stays
// reserved, so signalling it or its group never reaches a stranger.
std::expected<bool, IoError> exited_unreaped(pid_t pid);

}  // namespace orvane::storage::process
