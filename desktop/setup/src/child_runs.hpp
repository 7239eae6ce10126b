// The set-up's short children: a bounded child (stdin the null device, its group killed
// when the budget runs out) whose output is captured, reduced to what the probes read.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvane::desktop_setup::cli_setup {

struct ChildRun {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;  // -1: killed by a signal or never started
  std::string out;

  bool succeeded() const { return started && !timed_out && exit_code == 0; }
};

// The probes read a few lines; a child that writes more than 1 MiB fails its run.
ChildRun run_bounded(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds budget);

}  // namespace orvane::desktop_setup::cli_setup
