// A small bounded child-process run, internal to the core library: an argument vector
// (never a shell string), no standard input, both outputs captured under byte budgets,
// a wall-clock limit, and the child's whole process group killed when one runs out.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "orvane/io_error.hpp"

namespace orvane::process {

struct RunLimits {
  std::chrono::milliseconds wall_clock{0};  // must be positive
  std::size_t stdout_budget = 0;            // bytes kept; one more kills the child
  std::size_t stderr_budget = 0;
};

struct RunOutput {
  std::optional<int> exit_code;  // the child exited by itself
  std::optional<int> signal;     // a signal ended it (SIGKILL after a limit ran out)
  std::string stdout_bytes;      // at most the budget: the first bytes written
  std::string stderr_bytes;
  bool timed_out = false;
  bool stdout_overflowed = false;
  bool stderr_overflowed = false;
};

// Runs `program` as given (a path: it is never looked up on PATH) with `args` after it,
// in the parent's environment, with stdin on /dev/null and no other inherited
// descriptor. The child leads a process group of its own; when it exits, when the
// wall clock runs out or when an output passes its budget the whole group gets
// SIGKILL, so descendants that kept the pipes open do not hold the run.
//
// Fails when the child could not be started (the kind tells a missing program,
// NotFound, from one that may not be run, PermissionDenied) or when supervising it
// failed. The child is always reaped before this returns.
std::expected<RunOutput, IoError> run_bounded(const std::filesystem::path& program, std::span<const std::string> args,
                                              const RunLimits& limits);

}  // namespace orvane::process
