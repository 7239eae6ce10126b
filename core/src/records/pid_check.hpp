// Pids read from files: a value no process can have (0, our process group; 1, init;
// anything at or above the kernel's pid_max) counts as not running, so that it is never
// probed or signalled.
#pragma once

#include <cstdint>

namespace orvane::records {

bool plausible_pid(std::uint32_t pid);
// Whether a process with this id exists; EPERM from kill(pid, 0) means it does.
bool process_exists(std::uint32_t pid);

}  // namespace orvane::records
